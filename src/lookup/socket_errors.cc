#include "lookup/socket_errors.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace dnsq {
namespace {

// The head of the kernel's struct sock_extended_err (linux/errqueue.h, not
// in every C library's headers): the error's errno comes first. The rest is
// room for the offender's address that follows it.
constexpr std::size_t kExtendedErrSize = 16;
constexpr std::size_t kControlRoom = kExtendedErrSize + sizeof(sockaddr_in6);

}  // namespace

int take_queued_error(int fd) noexcept {
    // The datagram the error quotes is not wanted, only the error's own
    // record. The byte of room is for qemu-user, which takes a read into no
    // buffer as done without passing it to the kernel, and so never empties
    // the queue.
    unsigned char byte;
    iovec iov{&byte, sizeof byte};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(kControlRoom)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return 0;
    // The socket asks for no other control message, so the record comes
    // first and alone (no CMSG_NXTHDR walk, whose musl form is a
    // sign-conversion warning).
    const cmsghdr *c = CMSG_FIRSTHDR(&msg);
    const bool is_error =
        c != nullptr && ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                         (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR));
    if (is_error && c->cmsg_len >= CMSG_LEN(kExtendedErrSize)) {
        std::uint32_t ee_errno = 0;
        memcpy(&ee_errno, CMSG_DATA(c), sizeof ee_errno);
        return static_cast<int>(ee_errno);
    }
    // Queued, but without its record (a truncated control buffer): taken
    // off all the same, and counted as no error that ends the query.
    return 0;
}

}  // namespace dnsq
