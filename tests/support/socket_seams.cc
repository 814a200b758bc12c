/*
 * The linker sends the library's socket calls to the __wrap_ functions here, which note them in
 * the calling thread's current SocketSeams and pass them on to the __real_ ones, except for
 * receives that a flood answers itself. A send leaves its bytes in last_query, from which the
 * flood builds the datagrams that later receives return. Each poll restarts the count of reads
 * that ends a flood when the reader never waits.
 */
#include "support/socket_seams.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace dnsq::test {
namespace {
thread_local SocketSeams *t_seams = nullptr;
}  // namespace

SocketSeams::SocketSeams(bool hold) : hold_reply(hold), outer_(t_seams) {
    t_seams = this;
}

// Nested objects form a stack, so they must be destroyed in reverse order, on the thread that made
// them.
SocketSeams::~SocketSeams() {
    t_seams = outer_;
}

}  // namespace dnsq::test

using dnsq::test::SocketSeams;
using dnsq::test::t_seams;

extern "C" {
int __real_socket(int domain, int type, int protocol);
int __real_setsockopt(int fd, int level, int name, const void *value, socklen_t len);
ssize_t __real_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                      socklen_t to_len);
ssize_t __real_send(int fd, const void *buf, size_t len, int flags);
ssize_t __real_recv(int fd, void *buf, size_t len, int flags);
int __real_poll(pollfd *fds, nfds_t n, int timeout);
int __real_ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *mask);

int __wrap_socket(int domain, int type, int protocol) {
    const int fd = __real_socket(domain, type, protocol);
    if (t_seams != nullptr && fd >= 0)
        t_seams->sockets.push_back({fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
    return fd;
}

int __wrap_setsockopt(int fd, int level, int name, const void *value, socklen_t len) {
    if (t_seams != nullptr && level == SOL_SOCKET && name == SO_BINDTODEVICE) {
        const auto *text = static_cast<const char *>(value);
        // The option's value need not end in a zero byte, so the copy stops at the given length or
        // at IFNAMSIZ.
        t_seams->devices.emplace_back(text, strnlen(text, len < IFNAMSIZ ? len : IFNAMSIZ));
    }
    return __real_setsockopt(fd, level, name, value, len);
}

namespace {

ssize_t seen_send(int fd, const void *buf, ssize_t sent) {
    if (t_seams == nullptr) return sent;
    // Failed sends count too, but leave last_query as it was.
    ++t_seams->sends;
    if (sent > 0) {
        const auto *bytes = static_cast<const unsigned char *>(buf);
        t_seams->last_query.assign(bytes, bytes + sent);
    }
    if (t_seams->hold_reply && sent >= 0) {
        pollfd p{fd, POLLIN, 0};
        // The second call has no descriptors and just sleeps 50 ms; the __real_ form keeps both
        // from resetting reads_since_poll.
        if (__real_poll(&p, 1, 2000) == 1) __real_poll(nullptr, 0, 50);
    }
    return sent;
}

// The flood's next datagram in `buf`, or -1 once there is none.
ssize_t junk(void *buf, size_t len) {
    using Flood = SocketSeams::Flood;
    SocketSeams &s = *t_seams;
    if (s.flood == Flood::kNone || s.flood_given_up || s.last_query.size() < 12) return -1;
    // With the limit at 10000, the 10000th read since a poll still gets junk and the 10001st goes
    // to the real socket.
    if (++s.reads_since_poll > SocketSeams::kFloodGiveUp) {
        s.flood_given_up = true;
        return -1;
    }
    std::vector<unsigned char> d = s.last_query;
    switch (s.flood) {
        case Flood::kShort:
            d.resize(11);
            break;
        case Flood::kQuery:
            break;
        case Flood::kOtherId:
            // Flips the ID's lowest bit, so 0x1234 becomes 0x1235; the question stays the query's
            // own.
            d[1] ^= 1;
            d[2] |= 0x80;  // QR
            break;
        case Flood::kNone:
            return -1;
    }
    ++s.flood_reads;
    const size_t n = d.size() < len ? d.size() : len;
    std::memcpy(buf, d.data(), n);
    return static_cast<ssize_t>(n);
}

void seen_poll() {
    if (t_seams != nullptr) t_seams->reads_since_poll = 0;
}

}  // namespace

ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                      socklen_t to_len) {
    return seen_send(fd, buf, __real_sendto(fd, buf, len, flags, to, to_len));
}

ssize_t __wrap_send(int fd, const void *buf, size_t len, int flags) {
    return seen_send(fd, buf, __real_send(fd, buf, len, flags));
}

ssize_t __wrap_recv(int fd, void *buf, size_t len, int flags) {
    if (t_seams != nullptr) {
        // Here -1 means there is no junk to give, not a failed receive.
        if (const ssize_t n = junk(buf, len); n >= 0) return n;
    }
    return __real_recv(fd, buf, len, flags);
}

int __wrap_poll(pollfd *fds, nfds_t n, int timeout) {
    seen_poll();
    return __real_poll(fds, n, timeout);
}

int __wrap_ppoll(pollfd *fds, nfds_t n, const timespec *timeout, const sigset_t *mask) {
    seen_poll();
    return __real_ppoll(fds, n, timeout, mask);
}
}
