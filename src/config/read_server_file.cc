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
        err = errno;
    } else {
        fd.release();
    }
    return file;
}

// in_addr_t for the 1.0 reader, dnsq_addr for the reader of both families.
template <typename Addr>
int read_file(Addr *primary, Addr *secondary, const char *ifname, int &err) noexcept {
    if (primary != nullptr) *primary = Addr{};
    if (secondary != nullptr) *secondary = Addr{};
    if (primary == nullptr || secondary == nullptr) {
        err = EINVAL;
        return -1;
    }

    std::FILE *file = open_nameserver_file(err);
    if (file == nullptr) return -1;
    const int result = read_servers(file, ifname, primary, secondary);
    std::fclose(file);
    if (result == -1) err = ENODATA;
    return result;
}

}  // namespace

int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname,
                     int &err) noexcept {
    return read_file(primary, secondary, ifname, err);
}

int read_server_file(dnsq_addr *primary, dnsq_addr *secondary, const char *ifname,
                     int &err) noexcept {
    return read_file(primary, secondary, ifname, err);
}

}  // namespace dnsq::config
