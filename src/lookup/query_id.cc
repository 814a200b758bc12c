#include "lookup/query_id.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#endif

#include "common/unique_fd.h"

namespace dnsq {
namespace {

// -1 with errno ENOSYS where neither the C library nor the kernel headers
// know the call.
ssize_t kernel_random(unsigned char *out, std::size_t len) noexcept {
#if __has_include(<sys/random.h>)
    return getrandom(out, len, GRND_NONBLOCK);
#elif defined(SYS_getrandom)
    return syscall(SYS_getrandom, out, len, 0x0001 /* GRND_NONBLOCK */);
#else
    (void)out;
    (void)len;
    errno = ENOSYS;
    return -1;
#endif
}

// Fills `out` from the kernel's random source. GRND_NONBLOCK: at early boot
// the pool may not be ready, and a lookup must not wait for it.
bool from_getrandom(unsigned char *out, std::size_t len, int &err) noexcept {
    ssize_t got;
    do {
        got = kernel_random(out, len);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(len)) return true;
    err = got < 0 ? errno : EIO;
    return false;
}

bool from_urandom(unsigned char *out, std::size_t len, int &err) noexcept {
    // openat, as elsewhere in the library: one libc import fewer than open.
    const UniqueFd fd(::openat(AT_FDCWD, "/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        err = errno;
        return false;
    }
    std::size_t have = 0;
    while (have < len) {
        const ssize_t got = ::read(fd.get(), out + have, len - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            err = got < 0 ? errno : EIO;
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool draw_query_id(std::uint16_t &id, int &err) noexcept {
    unsigned char bytes[2];
    if (!from_getrandom(bytes, sizeof bytes, err)) {
        if (err != ENOSYS && err != EAGAIN) return false;
        if (!from_urandom(bytes, sizeof bytes, err)) return false;
    }
    id = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

}  // namespace dnsq
