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

SocketSeams::~SocketSeams() {
    t_seams = outer_;
}

}  // namespace dnsq::test

using dnsq::test::t_seams;

extern "C" {
int __real_socket(int domain, int type, int protocol);
int __real_setsockopt(int fd, int level, int name, const void *value, socklen_t len);
ssize_t __real_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                      socklen_t to_len);
ssize_t __real_send(int fd, const void *buf, size_t len, int flags);

int __wrap_socket(int domain, int type, int protocol) {
    const int fd = __real_socket(domain, type, protocol);
    if (t_seams != nullptr && fd >= 0)
        t_seams->sockets.push_back({fd, (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0});
    return fd;
}

int __wrap_setsockopt(int fd, int level, int name, const void *value, socklen_t len) {
    if (t_seams != nullptr && level == SOL_SOCKET && name == SO_BINDTODEVICE) {
        const auto *text = static_cast<const char *>(value);
        t_seams->devices.emplace_back(text, strnlen(text, len < IFNAMSIZ ? len : IFNAMSIZ));
    }
    return __real_setsockopt(fd, level, name, value, len);
}

namespace {

ssize_t seen_send(int fd, ssize_t sent) {
    if (t_seams == nullptr) return sent;
    ++t_seams->sends;
    if (t_seams->hold_reply && sent >= 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) == 1) poll(nullptr, 0, 50);
    }
    return sent;
}

}  // namespace

ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const sockaddr *to,
                      socklen_t to_len) {
    return seen_send(fd, __real_sendto(fd, buf, len, flags, to, to_len));
}

ssize_t __wrap_send(int fd, const void *buf, size_t len, int flags) {
    return seen_send(fd, __real_send(fd, buf, len, flags));
}
}
