#include "lookup/lookup_host.h"

#include <arpa/inet.h>

#include <cerrno>

#include "config/nameserver_file.h"
#include "config/zone_api.h"
#include "lookup/query.h"
#include "lookup/timeout.h"
#include "lookup/transaction.h"

namespace dnsq {
namespace {

hostent *fail(Reason &why, int err) noexcept {
    why = Reason::local(err);
    return nullptr;
}

}  // namespace

hostent *lookup_host(const char *name, const char *device, const char *server, int timeout_ms,
                     Reason &why) noexcept {
    // What every transaction would refuse is refused before the zone script
    // and the file are read, so the cause told doesn't depend on them. The
    // query is prepared once, for each server asked.
    dnsq_ctx ctx;
    if (!prepare_query(ctx, name, legacy_options(device))) return fail(why, EINVAL);
    const std::int32_t timeout_us = timeout_micros(timeout_ms);

    if (server != nullptr) {
        // inet_addr's forms are accepted ("127.1", octal parts). Text that
        // doesn't convert comes back as 255.255.255.255, which is no server
        // either.
        const in_addr_t addr = inet_addr(server);
        if (addr == 0 || addr == INADDR_NONE) return fail(why, EINVAL);
        return exchange(ctx, addr, timeout_us, device, why);
    }

    int err = 0;
    char ifname[config::kNameFieldSize] = {};
    if (device != nullptr) {
        if (config::iface_of_device(device, ifname, err) == -1) return fail(why, err);
        if (ifname[0] == '\0') return fail(why, ENXIO);  // the script knows no interface for it
    }
    in_addr_t primary = 0;
    in_addr_t secondary = 0;
    if (config::read_server_file(&primary, &secondary, device != nullptr ? ifname : nullptr, err) ==
        -1)
        return fail(why, err);
    if (primary == 0 && secondary == 0) return fail(why, EINVAL);

    // The device, never the interface name, is what the queries go out
    // through. A server of 0 is not asked, so the outcome told is that of
    // the last server that was.
    if (primary != 0) {
        if (hostent *entry = exchange(ctx, primary, timeout_us, device, why)) return entry;
    }
    if (secondary == 0) return nullptr;
    return exchange(ctx, secondary, timeout_us, device, why);
}

}  // namespace dnsq
