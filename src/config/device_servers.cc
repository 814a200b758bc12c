#include "config/device_servers.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "config/nameserver_file.h"
#include "config/zone_api.h"

namespace dnsq::config {
namespace {

bool needs_scope(const dnsq_addr &addr) noexcept {
    return addr.sa.sa_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&addr.sin6.sin6_addr) &&
           addr.sin6.sin6_scope_id == 0;
}

// Looked up only when a server needs it: most sections need no system call.
bool fill_scopes(const char *device, dnsq_addr (&servers)[2], int &err) noexcept {
    unsigned index = 0;
    for (dnsq_addr &addr : servers) {
        if (!needs_scope(addr)) continue;
        if (index == 0) index = ::if_nametoindex(device);
        err = ENODEV;
        if (index == 0) return false;
        addr.sin6.sin6_scope_id = index;
    }
    return true;
}

int find(const char *device, dnsq_addr (&servers)[2], int &err) noexcept {
    if (device != nullptr && device[0] == '\0') device = nullptr;
    // Refused before the script runs, as a lookup refuses such a device.
    err = EINVAL;
    if (device != nullptr && ::strnlen(device, kNameFieldSize) >= kNameFieldSize) return -1;

    char ifname[kNameFieldSize] = {};
    if (device != nullptr) {
        if (iface_of_device(device, ifname, err) == -1) return -1;
        err = ENXIO;  // the script knows no interface for it
        if (ifname[0] == '\0') return -1;
    }
    if (read_server_file(&servers[0], &servers[1], device != nullptr ? ifname : nullptr, err) == -1)
        return -1;
    return device == nullptr || fill_scopes(device, servers, err) ? 0 : -1;
}

}  // namespace

int device_servers(const char *device, dnsq_addr *primary, dnsq_addr *secondary,
                   int &err) noexcept {
    if (primary != nullptr) *primary = {};
    if (secondary != nullptr) *secondary = {};
    err = EINVAL;
    if (primary == nullptr || secondary == nullptr) return -1;
    dnsq_addr servers[2] = {};
    const int result = find(device, servers, err);
    if (result == 0) {
        *primary = servers[0];
        *secondary = servers[1];
    }
    return result;
}

}  // namespace dnsq::config
