// Opening a file that lies in a directory anyone may write to, such as /tmp,
// so that nobody but root and the caller can have placed what is read.
#pragma once

#include <cstddef>

namespace dnsq::config {

// Walks the absolute `path` (of `len` characters) from "/" one name at a time, each directory held
// open and each symbolic link followed by hand (at most 40), and opens the
// file for reading (O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) only when:
// - every link followed and every directory passed is owned by root or the
//   effective user, and a directory writable by group or others has the
//   sticky bit;
// - the file is a regular file owned by root or the effective user, writable
//   by no one else, not on procfs or sysfs, and of one hard link when its
//   directory is writable by group or others.
// The file is opened by its one name, in its held directory, and judged
// again on that descriptor. Returns the descriptor, or -1 with `err`:
// EACCES when refused, EAGAIN when another process holds a lease on it,
// otherwise what open(2) gives for a path that does not resolve (ENOENT,
// ENOTDIR, ELOOP, ENAMETOOLONG, ...).
int open_trusted(const char *path, std::size_t len, int &err) noexcept;

}  // namespace dnsq::config
