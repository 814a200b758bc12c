#include "config/device_servers.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "config/nameserver_file.h"
#include "config/zone_api.h"

namespace dnsq::config {
namespace {

// Looked up only when a server needs it: most sections need no system call.
// `index` keeps what was looked up, for the other server.
bool fill_scope(const char *device, dnsq_addr &addr, unsigned &index, int &err) noexcept {
    if (addr.sa.sa_family != AF_INET6 || !IN6_IS_ADDR_LINKLOCAL(&addr.sin6.sin6_addr) ||
        addr.sin6.sin6_scope_id != 0)
        return true;
    if (index == 0) index = ::if_nametoindex(device);
    err = ENODEV;
    addr.sin6.sin6_scope_id = index;
    return index != 0;
}

// The steps as dnsq_gethostbyname takes them: what it refuses first, then
// the zone script, then the file.
int find(const char *device, dnsq_addr *primary, dnsq_addr *secondary, int &err) noexcept {
    char ifname[kNameFieldSize] = {};
    if (device != nullptr && primary != nullptr && secondary != nullptr) {
        err = EINVAL;
        if (::strnlen(device, kNameFieldSize) >= kNameFieldSize) return -1;
        if (lookup_iface_of_device(device, ifname, err) == -1) return -1;
    }
    if (read_server_file(primary, secondary, device != nullptr ? ifname : nullptr, err) == -1)
        return -1;
    unsigned index = 0;
    return device == nullptr || (fill_scope(device, *primary, index, err) &&
                                 fill_scope(device, *secondary, index, err))
               ? 0
               : -1;
}

}  // namespace

int device_servers(const char *device, dnsq_addr *primary, dnsq_addr *secondary,
                   int &err) noexcept {
    if (device != nullptr && device[0] == '\0') device = nullptr;
    const int result = find(device, primary, secondary, err);
    if (result == -1) {
        if (primary != nullptr) clear(*primary);
        if (secondary != nullptr) clear(*secondary);
    }
    return result;
}

}  // namespace dnsq::config
