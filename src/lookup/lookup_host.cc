#include "lookup/lookup_host.h"

#include <arpa/inet.h>

#include "config/nameserver_file.h"
#include "config/zone_api.h"
#include "lookup/timeout.h"
#include "lookup/transaction.h"

namespace dnsq {

hostent *lookup_host(const char *name, const char *device, const char *server,
                     int timeout_ms) noexcept {
    if (name == nullptr) return nullptr;
    const std::int32_t timeout_us = timeout_micros(timeout_ms);

    if (server != nullptr) {
        // Text that doesn't convert goes on as 255.255.255.255, which the
        // kernel refuses to send to: only 0, "no server", is refused here.
        const in_addr_t addr = inet_addr(server);
        if (addr == 0) return nullptr;
        return run_transaction(name, addr, timeout_us, device);
    }

    char ifname[config::kNameFieldSize] = {};
    if (device != nullptr && config::iface_of_device(device, ifname) == -1) return nullptr;
    in_addr_t primary = 0;
    in_addr_t secondary = 0;
    if (config::read_server_file(&primary, &secondary, device != nullptr ? ifname : nullptr) == -1)
        return nullptr;

    // The device, never the interface name, is what the queries go out through.
    if (hostent *entry = run_transaction(name, primary, timeout_us, device)) return entry;
    return run_transaction(name, secondary, timeout_us, device);
}

}  // namespace dnsq
