#include "config/trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"

namespace dnsq::config {
namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel's own walk follows
// Root owns every file there, yet some hold other users' bytes
// (/proc/PID/cmdline of a process that is not dumpable).
constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

bool owned(const struct stat &st) noexcept {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

bool open_to_others(const struct stat &st) noexcept {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// `in_shared_dir`: its directory is writable by others, where a second hard
// link may be someone else's name for an old copy of the file, linked back
// in place (without fs.protected_hardlinks nothing stops them).
bool trusted_file(int fd, bool in_shared_dir) noexcept {
    struct stat st;
    struct statfs fs;
    return ::fstat(fd, &st) == 0 && ::fstatfs(fd, &fs) == 0 && S_ISREG(st.st_mode) && owned(st) &&
           !open_to_others(st) && (!in_shared_dir || st.st_nlink == 1) && fs.f_type != kProcMagic &&
           fs.f_type != kSysfsMagic;
}

}  // namespace

// What is left to walk sits at the end of `buf`, from `at` on; a link's
// target is read in front of what follows the link, so one buffer does.
// Each name, "/" first, is opened with O_PATH, which neither blocks nor
// takes a terminal, and judged by that descriptor. Only a file that passes
// is opened for reading, by name in its held directory, and checked again.
int open_trusted(const char *path, std::size_t len, int &err) noexcept {
    char buf[PATH_MAX];
    err = ENAMETOOLONG;
    if (len >= sizeof buf) return -1;
    std::size_t at = sizeof buf - 1 - len;
    std::memcpy(buf + at, path, len + 1);
    UniqueFd dir;
    bool dir_shared = false;  // whether others may write to `dir`
    bool from_root = true;
    int links = 0;
    for (;;) {
        const char *name = "/";
        std::size_t end = at;
        err = EACCES;
        if (!from_root) {
            while (buf[at] == '/') ++at;
            if (buf[at] == '\0') break;  // a directory, not a file
            for (end = at; buf[end] != '/' && buf[end] != '\0';) ++end;
            name = buf + at;
        }
        const char sep = buf[end];
        buf[end] = '\0';
        UniqueFd node(::openat(dir.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        buf[end] = sep;
        from_root = false;
        struct stat st;
        err = 0;
        if (!node.valid() || ::fstat(node.get(), &st) != 0) break;
        err = EACCES;
        if (!owned(st)) break;  // nothing on the way may be another user's
        if (S_ISDIR(st.st_mode)) {
            // Whoever may write to a directory may put an entry of their own
            // in it, unless the sticky bit keeps them off others' (/tmp).
            dir_shared = open_to_others(st);
            if (dir_shared && (st.st_mode & S_ISVTX) == 0) break;
            dir.reset(node.release());
            at = end;
        } else if (S_ISLNK(st.st_mode)) {
            err = ELOOP;
            if (++links > kMaxLinks) break;
            err = 0;
            const ssize_t n = ::readlinkat(node.get(), "", buf, end);
            if (n < 0) break;
            err = ENAMETOOLONG;  // past PATH_MAX in all, which no path may be
            if (static_cast<std::size_t>(n) >= end) break;
            // Read again straight in front of the rest: a link's target
            // never changes.
            at = end - static_cast<std::size_t>(n);
            if (::readlinkat(node.get(), "", buf + at, static_cast<std::size_t>(n)) != n) break;
            from_root = buf[at] == '/';
        } else {
            // Not a directory, yet more follows: open(2) says ENOTDIR. It is
            // refused here, so that the open below is given one name, which
            // the kernel can't resolve any further.
            err = sep != '\0' ? ENOTDIR : EACCES;
            if (sep != '\0' || !trusted_file(node.get(), dir_shared)) break;
            node.reset(::openat(dir.get(), name,
                                O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            err = 0;
            if (!node.valid()) break;
            err = EACCES;
            if (!trusted_file(node.get(), dir_shared)) break;
            return node.release();
        }
    }
    if (err == 0) err = errno;  // the failed call's own cause
    return -1;
}

}  // namespace dnsq::config
