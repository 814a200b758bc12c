#include "support/open_seams.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cstdarg>

namespace dnsq::test {
namespace {
thread_local OpenSeams *t_open_seams = nullptr;
}  // namespace

OpenSeams::OpenSeams() : outer_(t_open_seams) {
    t_open_seams = this;
}

OpenSeams::~OpenSeams() {
    t_open_seams = outer_;
}

}  // namespace dnsq::test

using dnsq::test::t_open_seams;

namespace {

// The call is recorded, and the hook runs, with the seam switched off, so
// that what the hook opens itself is neither recorded nor hooked.
void seen(const char *path, int flags) {
    dnsq::test::OpenSeams *seams = t_open_seams;
    if (seams == nullptr) return;
    t_open_seams = nullptr;
    seams->calls.push_back({path, flags});
    if (seams->before) seams->before(seams->calls.back());
    t_open_seams = seams;
}

mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {
int __real_openat(int dirfd, const char *path, int flags, ...);

int __wrap_openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    seen(path, flags);
    return __real_openat(dirfd, path, flags, mode);
}

// 32-bit glibc targets, with 64-bit file offsets, call openat64; elsewhere
// the name may not exist at all (musl), so nothing refers to it there.
#if defined(__GLIBC__) && !defined(__LP64__)
int __real_openat64(int dirfd, const char *path, int flags, ...);

int __wrap_openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    seen(path, flags);
    return __real_openat64(dirfd, path, flags, mode);
}
#endif
}
