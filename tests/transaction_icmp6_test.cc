// ICMPv6 errors about a query to an IPv6 server, as a router would send
// them: forged on loopback from a raw socket, quoting the query's own IPv6
// and UDP headers, so that the kernel hands each to the query's socket.
// Destination unreachable (no route, administratively prohibited, address
// unreachable, port unreachable) ends the query at once with the kernel's
// errno; packet too big and parameter problem are taken off the socket and
// the wait goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/receive_query.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

constexpr int kWaitMs = 2000;

struct Icmp6Case {
    std::string id;
    std::uint8_t type;
    std::uint8_t code;
    std::optional<int> error;  // nullopt: the wait goes on, and the reply decides
};

void PrintTo(const Icmp6Case &c, std::ostream *os) {
    *os << c.id;
}

std::vector<Icmp6Case> icmp6_cases() {
    return {
        {"no_route", 1, 0, ENETUNREACH},
        {"administratively_prohibited", 1, 1, EACCES},
        {"address_unreachable", 1, 3, EHOSTUNREACH},
        {"port_unreachable", 1, 4, ECONNREFUSED},
        {"packet_too_big", 2, 0, std::nullopt},
        {"parameter_problem", 4, 0, std::nullopt},
    };
}

void put16(Bytes &out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<unsigned char>(v >> 8);
    out[at + 1] = static_cast<unsigned char>(v);
}

// The ICMPv6 message quoting a datagram from `client` to `server` (both on
// ::1) that carried `query`. The kernel fills in the checksum.
Bytes icmp6_error(std::uint8_t type, std::uint8_t code, const sockaddr_in6 &client,
                  const sockaddr_in6 &server, const Bytes &query) {
    Bytes out(8 + 40 + 8 + query.size());
    out[0] = type;
    out[1] = code;
    if (type == 2) put16(out, 6, 1280);  // the MTU, in the last 4 bytes
    const std::size_t ip = 8;
    out[ip] = 0x60;  // version 6
    put16(out, ip + 4, static_cast<std::uint16_t>(8 + query.size()));
    out[ip + 6] = IPPROTO_UDP;
    out[ip + 7] = 64;
    memcpy(&out[ip + 8], &client.sin6_addr, 16);
    memcpy(&out[ip + 24], &server.sin6_addr, 16);
    const std::size_t udp = ip + 40;
    memcpy(&out[udp], &client.sin6_port, 2);
    memcpy(&out[udp + 2], &server.sin6_port, 2);
    put16(out, udp + 4, static_cast<std::uint16_t>(8 + query.size()));
    std::copy(query.begin(), query.end(), out.begin() + static_cast<std::ptrdiff_t>(udp + 8));
    return out;
}

// Closes a descriptor when the row ends, however it ends.
struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) close(fd);
    }
};

class Icmp6Test : public ScriptedServerTest, public testing::WithParamInterface<Icmp6Case> {};

TEST_P(Icmp6Test, EndsOnUnreachableAndWaitsOnOtherwise) {
    const Icmp6Case &c = GetParam();
    const Closer raw_fd{socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)};
    const int raw = raw_fd.fd;
    ASSERT_GE(raw, 0) << std::strerror(errno);
    const Closer server_fd{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    const int s = server_fd.fd;
    ASSERT_GE(s, 0);
    dnsq_addr server;
    memset(&server, 0, sizeof server);
    server.sin6.sin6_family = AF_INET6;
    server.sin6.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(s, &server.sa, sizeof server.sin6), 0) << std::strerror(errno);
    socklen_t server_len = sizeof server.sin6;
    ASSERT_EQ(getsockname(s, &server.sa, &server_len), 0);

    dnsq_ctx ctx;
    const Closer query_fd{dnsq_query_send_to(&ctx, "a.b", &server, nullptr)};
    const int fd = query_fd.fd;
    ASSERT_GE(fd, 0) << std::strerror(errno);
    Bytes query;
    sockaddr_in6 client;
    ASSERT_NO_FATAL_FAILURE(receive_query6(s, kWaitMs, query, client));

    const Bytes error = icmp6_error(c.type, c.code, client, server.sin6, query);
    sockaddr_in6 to = client;
    to.sin6_port = 0;
    ASSERT_EQ(
        sendto(raw, error.data(), error.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
        static_cast<ssize_t>(error.size()))
        << std::strerror(errno);
    if (!c.error) {
        const Bytes reply = ReplyBuilder().echo(query).a("10.0.0.1").build();
        ASSERT_EQ(sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&client),
                         sizeof client),
                  static_cast<ssize_t>(reply.size()));
    }

    Entry entry;
    int sys_error = 0;
    for (int calls = 0; calls < 4 && entry == nullptr; ++calls) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kWaitMs), 1) << "nothing came";
        entry.reset(dnsq_query_receive(&ctx, fd));
        sys_error = errno;
        if (entry == nullptr && sys_error != EAGAIN) break;
    }
    if (c.error) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(sys_error, *c.error) << std::strerror(sys_error);
        EXPECT_EQ(h_errno, TRY_AGAIN);
    } else {
        ASSERT_NE(entry, nullptr) << std::strerror(sys_error);
        EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, Icmp6Test, testing::ValuesIn(icmp6_cases()),
                         [](const testing::TestParamInfo<Icmp6Case> &param) {
                             return param.param.id;
                         });

}  // namespace
}  // namespace dnsq::test
