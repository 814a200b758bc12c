#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/unique_fd.h"
#include "config/nameserver_file.h"

namespace dnsq::config {
namespace {

// Whether the file may be trusted to name the servers. It lies in a
// directory that anyone may write to:
// - only a regular file is read: a FIFO would block the lookup in the open,
//   a device such as /dev/zero would never end;
// - it must belong to root or to the caller, and be writable by nobody
//   else, or another user could have planted it, or could rewrite it, and
//   steer the lookups to a server of theirs.
// The check is made on the descriptor read from, so the file can't be
// swapped between check and read. A symbolic link is followed: the
// platform may place the file through one.
bool trusted(const struct stat &st) noexcept {
    return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// O_NONBLOCK only keeps the open of a FIFO from waiting.
std::FILE *open_nameserver_file(int &err) noexcept {
    UniqueFd fd(::open(kNameserverFilePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    std::FILE *file = nullptr;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        err = errno;
    } else if (!trusted(st)) {
        err = EACCES;
    } else if ((file = ::fdopen(fd.get(), "r")) == nullptr) {
        err = errno;
    } else {
        fd.release();
    }
    return file;
}

}  // namespace

int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname,
                     int &err) noexcept {
    if (primary != nullptr) *primary = 0;
    if (secondary != nullptr) *secondary = 0;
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

}  // namespace dnsq::config
