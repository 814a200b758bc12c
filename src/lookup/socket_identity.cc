#include "lookup/socket_identity.h"

#include <sys/stat.h>

#include <cerrno>

namespace dnsq {

bool socket_identity(int fd, SocketId &id, int &err) noexcept {
    // Left unset: fstat fills it, and nothing of it is read when it fails.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = errno;
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        err = EINVAL;
        return false;
    }
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

}  // namespace dnsq
