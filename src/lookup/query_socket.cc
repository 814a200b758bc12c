#include "lookup/query_socket.h"

#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/unique_fd.h"

namespace dnsq {
namespace {

socklen_t address_length(const dnsq_addr &a) noexcept {
    return a.sa.sa_family == AF_INET6 ? sizeof a.sin6 : sizeof a.sin;
}

// Without it a UDP socket never hears of the ICMP errors the kernel counts
// as soft, such as host unreachable when the server's neighbour never
// answers ARP: the wait would run out its whole time.
bool hear_icmp_errors(int fd, int family) noexcept {
    const int on = 1;
    return family == AF_INET6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0
                              : setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool bind_to_device(int fd, const char *device) noexcept {
    ifreq req{};
    memcpy(req.ifr_name, device, strnlen(device, sizeof req.ifr_name));
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &req, sizeof req) == 0;
}

// Policy routing picks the uplink by the mark, so a mark that can't be set
// fails the query: sent unmarked it would leave through the wrong uplink.
bool set_mark(int fd, std::uint32_t mark) noexcept {
    return setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
}

}  // namespace

int open_query_socket(const dnsq_addr &server, const QueryOptions &opts, int &err) noexcept {
    const int family = server.sa.sa_family;
    UniqueFd sock(socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    // The device binding and the mark come before connect, which picks the
    // route by them; the source is bound before too, with port 0, so that
    // connect still draws a random local port.
    if (!sock.valid() || !hear_icmp_errors(sock.get(), family) ||
        (opts.device != nullptr && !bind_to_device(sock.get(), opts.device)) ||
        (opts.mark != 0 && !set_mark(sock.get(), opts.mark)) ||
        (opts.source.sa.sa_family != AF_UNSPEC &&
         bind(sock.get(), &opts.source.sa, address_length(opts.source)) != 0) ||
        connect(sock.get(), &server.sa, address_length(server)) != 0) {
        err = errno;
        return -1;
    }
    return sock.release();
}

}  // namespace dnsq
