// The public lookup: settles which servers to ask, then runs one transaction
// per server until one yields a host entry.
#include <arpa/inet.h>

#include "config/zone_api.h"
#include "dnsq.h"
#include "lookup/timeout.h"
#include "lookup/transaction.h"

extern "C" hostent *dnsq_gethostbyname(const char *name, const char *device, const char *server,
                                       int timeout_ms) {
    if (name == nullptr) return nullptr;
    const std::int32_t timeout_us = dnsq::timeout_micros(timeout_ms);

    if (server != nullptr) {
        // Text that doesn't convert goes on as 255.255.255.255, which the
        // kernel refuses to send to: only 0, "no server", is refused here.
        const in_addr_t addr = inet_addr(server);
        if (addr == 0) return nullptr;
        return dnsq::run_transaction(name, addr, timeout_us, device);
    }

    char ifname[dnsq::config::kNameFieldSize] = {};
    if (device != nullptr && dnsq_get_effect_ifaces(device, ifname) == -1) return nullptr;
    in_addr_t primary = 0;
    in_addr_t secondary = 0;
    if (dnsq_get_server(&primary, &secondary, device != nullptr ? ifname : nullptr) == -1)
        return nullptr;

    // The device, never the interface name, is what the queries go out through.
    if (hostent *entry = dnsq::run_transaction(name, primary, timeout_us, device)) return entry;
    return dnsq::run_transaction(name, secondary, timeout_us, device);
}
