#include "lookup/lookup_host.h"

#include <arpa/inet.h>
#include <string.h>

#include <cerrno>

#include "config/nameserver_file.h"
#include "config/zone_api.h"
#include "lookup/lookup.h"
#include "lookup/lookup_state.h"
#include "lookup/lookup_wait.h"
#include "lookup/timeout.h"

namespace dnsq {
namespace {

hostent *fail(Reason &why, int err) noexcept {
    why = Reason::local(err);
    return nullptr;
}

// An IPv4 server as the lookup takes it; 0 stays none.
dnsq_addr ipv4_server(in_addr_t addr) noexcept {
    dnsq_addr server;
    memset(&server, 0, sizeof server);
    if (addr != 0) {
        server.sin.sin_family = AF_INET;
        server.sin.sin_addr.s_addr = addr;
    }
    return server;
}

// The 1.1 lookup: through `given` alone (an IPv4 server, 0 for none) when
// it is not null, else through the servers the file gives for `device`.
// One body for both calls, so that the lookup's state is set up, and waited
// on, in one place.
hostent *legacy_lookup(const char *name, const char *device, const in_addr_t *given,
                       std::int32_t timeout_us, Reason &why) noexcept {
    // What every query would refuse is refused before the zone script and
    // the file are read, so the cause told doesn't depend on them.
    dnsq_lookup_state lk;
    lk.size = sizeof lk;
    lk.nsteps = 0;
    const Reason prepared = prepare_lookup(lk, name, legacy_options(device), timeout_us);
    if (prepared.h_error != 0) return fail(why, prepared.sys_error);

    in_addr_t first = 0;
    in_addr_t second = 0;
    if (given != nullptr) {
        first = *given;
    } else {
        int err = 0;
        char ifname[config::kNameFieldSize] = {};
        if (device != nullptr) {
            if (config::lookup_iface_of_device(device, ifname, err) == -1) return fail(why, err);
        }
        if (config::read_server_file(&first, &second, device != nullptr ? ifname : nullptr, err) ==
            -1)
            return fail(why, err);
    }
    // The device, never the interface name, is what the queries go out
    // through. A server of 0 is not asked, so the outcome told is that of
    // the last server that was.
    const dnsq_addr primary = ipv4_server(first);
    const dnsq_addr secondary = ipv4_server(second);
    return wait_for_lookup(lk, begin_lookup(lk, &primary, &secondary), why);
}

}  // namespace

hostent *lookup_host(const char *name, const char *device, const char *server, int timeout_ms,
                     Reason &why) noexcept {
    const std::int32_t timeout_us = timeout_micros(timeout_ms);
    if (server == nullptr) return legacy_lookup(name, device, nullptr, timeout_us, why);
    // inet_addr's forms are accepted ("127.1", octal parts). Text that
    // doesn't convert comes back as 255.255.255.255, which is no server
    // either; nor is 0.
    const in_addr_t addr = inet_addr(server);
    if (addr == INADDR_NONE) return fail(why, EINVAL);
    return legacy_lookup(name, device, &addr, timeout_us, why);
}

hostent *lookup_server(const char *name, in_addr_t server, std::int32_t timeout_us,
                       const char *device, Reason &why) noexcept {
    return legacy_lookup(name, device, &server, timeout_us, why);
}

}  // namespace dnsq
