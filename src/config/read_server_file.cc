#include <cerrno>
#include <cstdio>

#include "common/unique_fd.h"
#include "config/nameserver_file.h"
#include "config/trusted_path.h"

namespace dnsq::config {
namespace {

std::FILE *open_nameserver_file(int &err) noexcept {
    UniqueFd fd(open_trusted(kNameserverFilePath, sizeof kNameserverFilePath - 1, err));
    if (!fd.valid()) return nullptr;
    std::FILE *file = ::fdopen(fd.get(), "r");
    if (file == nullptr) {
        // Copied before fd's destructor closes the descriptor, since close may change errno.
        err = errno;
    } else {
        // The stream owns the descriptor now; without this, it would be closed twice.
        fd.release();
    }
    return file;
}

int read_file(Families families, dnsq_addr *primary, dnsq_addr *secondary, const char *ifname,
              int &err) noexcept {
    std::FILE *file = open_nameserver_file(err);
    if (file == nullptr) return -1;
    const int result = read_servers(file, ifname, families, primary, secondary);
    std::fclose(file);
    if (result == -1) err = ENODATA;
    return result;
}

// Both locations are cleared first, so that a failure leaves them empty.
int read_server_file(Families families, dnsq_addr *primary, dnsq_addr *secondary,
                     const char *ifname, int &err) noexcept {
    if (primary != nullptr) clear(*primary);
    if (secondary != nullptr) clear(*secondary);
    err = EINVAL;
    if (primary == nullptr || secondary == nullptr) return -1;
    return read_file(families, primary, secondary, ifname, err);
}

}  // namespace

// One reader serves both: the IPv4 one keeps only what inet_addr converts.
int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname,
                     int &err) noexcept {
    dnsq_addr servers[2];
    const int result = read_server_file(Families::kIpv4, primary ? &servers[0] : nullptr,
                                        secondary ? &servers[1] : nullptr, ifname, err);
    if (primary != nullptr) *primary = ipv4_of(servers[0]);
    if (secondary != nullptr) *secondary = ipv4_of(servers[1]);
    return result;
}

int read_server_file(dnsq_addr *primary, dnsq_addr *secondary, const char *ifname,
                     int &err) noexcept {
    return read_server_file(Families::kBoth, primary, secondary, ifname, err);
}

}  // namespace dnsq::config
