#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config/nameserver_file.h"

namespace dnsq::config {
namespace {

// Only a regular file is read. The path lies in a directory that anyone may
// write to, and a FIFO there would block the lookup in the open, a device
// such as /dev/zero would never end; both count as a file that can't be
// opened. O_NONBLOCK only keeps the open of a FIFO from waiting.
std::FILE *open_nameserver_file() {
    const int fd = ::open(kNameserverFilePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    std::FILE *file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = ::fdopen(fd, "r");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname) noexcept {
    if (primary != nullptr) *primary = 0;
    if (secondary != nullptr) *secondary = 0;
    if (primary == nullptr || secondary == nullptr) return -1;

    std::FILE *file = open_nameserver_file();
    if (file == nullptr) return -1;
    const int result = read_servers(file, ifname, primary, secondary);
    std::fclose(file);
    return result;
}

}  // namespace dnsq::config
