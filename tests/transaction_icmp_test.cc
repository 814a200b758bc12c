// ICMP errors about the query, as a router or this host would send them:
// the scripted server answers each query with one, sent from a raw socket
// in the sandbox and quoting the query's own IP and UDP headers, so that the
// kernel hands it to the lookup's socket. Unreachable (port, host, network)
// ends the transaction at once; any other error is taken off the socket's
// error queue and the wait goes on, for the reply or for the time left,
// without spinning on it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/icmp_error.h"
#include "support/outcomes.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWaitUs = 600'000;

struct IcmpCase {
    std::string id;
    std::uint8_t type;
    std::uint8_t code;
    bool reply_follows;        // the true reply comes 100 ms after the error
    std::optional<int> error;  // the transaction's errno; nullopt: the reply's address
    bool at_once;              // it ends well before the wait is over
};

void PrintTo(const IcmpCase &c, std::ostream *os) {
    *os << c.id;
}

std::vector<IcmpCase> icmp_cases() {
    return {
        {"port_unreachable", 3, 3, true, ECONNREFUSED, true},
        {"host_unreachable", 3, 1, true, EHOSTUNREACH, true},
        {"net_unreachable", 3, 0, true, ENETUNREACH, true},
        {"host_prohibited", 3, 13, true, EHOSTUNREACH, true},
        // The kernel reads a TTL run out as host unreachable too.
        {"time_exceeded", 11, 0, true, EHOSTUNREACH, true},
        // Errors that say nothing of whether the reply can come back.
        {"fragmentation_needed_then_reply", 3, 4, true, std::nullopt, false},
        {"fragmentation_needed_alone", 3, 4, false, ETIMEDOUT, false},
        {"parameter_problem_then_reply", 12, 0, true, std::nullopt, false},
        {"parameter_problem_alone", 12, 0, false, ETIMEDOUT, false},
        {"protocol_unreachable_then_reply", 3, 2, true, std::nullopt, false},
    };
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class IcmpTest : public ScriptedServerTest, public testing::WithParamInterface<IcmpCase> {};

TEST_P(IcmpTest, EndsOnUnreachableAndWaitsOnOtherwise) {
    const IcmpCase &c = GetParam();
    const int raw = close_after_server(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(raw, 0) << std::strerror(errno);
    const in_addr_t server = inet_addr("127.0.0.1");
    ScriptedServer::Options options;
    options.on_query = [raw, &c, server](const Query &q) {
        send_icmp_error(raw, c.type, c.code, q, server);
    };
    ASSERT_TRUE(restart_server(options));
    server_->always(c.reply_follows ? Step{answer({"10.0.0.1"}), milliseconds(100)} : Step{});

    const std::set<int> before = open_fds();
    const double cpu_before = thread_cpu_seconds();
    const auto start = Clock::now();
    Entry entry(dnsq_get_hostent_by_name_with_timeout("a.b", server, kWaitUs, nullptr));
    const int h_error = h_errno;
    const int sys_error = errno;
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    const double cpu = thread_cpu_seconds() - cpu_before;
    EXPECT_EQ(open_fds(), before);
    if (c.error) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(h_error, TRY_AGAIN);
        EXPECT_EQ(sys_error, *c.error) << std::strerror(sys_error);
    } else {
        ASSERT_NE(entry, nullptr) << std::strerror(sys_error);
        EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    }
    if (c.at_once) {
        EXPECT_LT(waited, 80) << "the error should end the wait before the reply came";
    } else {
        EXPECT_GE(waited, 90) << "the error should not end the wait";
    }
    // A wait that spun on the error queue would burn its whole time.
    EXPECT_LT(cpu, 0.15) << "CPU seconds spent in the wait";
}

INSTANTIATE_TEST_SUITE_P(Errors, IcmpTest, testing::ValuesIn(icmp_cases()),
                         [](const testing::TestParamInfo<IcmpCase> &param) {
                             return param.param.id;
                         });

// An error that the socket can't queue, because its buffer is full (of
// junk here, of 20,000 ICMP errors in the wild), is still set on the
// socket, with nothing queued behind it. Only an unreachable ends the
// query, whether queued or not: a fragmentation needed is no outcome.
TEST_F(ScriptedServerTest, AnErrorThatFoundTheQueueFullEndsNothing) {
    const int raw = close_after_server(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(raw, 0) << std::strerror(errno);
    const int from_server = close_after_server(udp_socket_at("127.0.0.1", 53));
    ASSERT_GE(from_server, 0);
    const in_addr_t server = inet_addr("127.0.0.1");
    dnsq_ctx ctx;
    const int fd = dnsq_query_send(&ctx, "a.b", server, nullptr);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    // The socket bound last to the server's port takes the query.
    Query q;
    pollfd asked{from_server, POLLIN, 0};
    ASSERT_EQ(poll(&asked, 1, 3000), 1);
    q.bytes.resize(DNSQ_PACKET_SIZE);
    socklen_t from_len = sizeof q.from;
    const ssize_t got = recvfrom(from_server, q.bytes.data(), q.bytes.size(), 0,
                                 reinterpret_cast<sockaddr *>(&q.from), &from_len);
    ASSERT_GT(got, 12);
    q.bytes.resize(static_cast<std::size_t>(got));

    // Far more junk than the socket's buffer holds, then the error.
    const Bytes junk(q.bytes.begin(), q.bytes.begin() + 12);  // QR clear: no reply
    for (int i = 0; i < 4000; ++i)
        sendto(from_server, junk.data(), junk.size(), 0,
               reinterpret_cast<const sockaddr *>(&q.from), sizeof q.from);
    send_icmp_error(raw, 3, 4, q, server);

    // The junk read away, the reply comes, and it decides.
    for (int calls = 0;; ++calls) {
        ASSERT_LT(calls, 100) << "the junk never ran out";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0) break;
        errno = kErrnoSentinel;
        Entry early(dnsq_query_receive(&ctx, fd));
        ASSERT_EQ(early, nullptr);
        ASSERT_EQ(errno, EAGAIN) << "decided by the error: " << std::strerror(errno);
    }
    const Bytes reply = answer({"10.0.0.1"})(q.bytes);
    sendto(from_server, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr *>(&q.from),
           sizeof q.from);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    Entry entry(dnsq_query_receive(&ctx, fd));
    ASSERT_NE(entry, nullptr) << std::strerror(errno);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    close(fd);
}

// A port unreachable queued behind another error: the socket's pending
// error is the later one, and the unreachable is still heard.
TEST_F(ScriptedServerTest, AnUnreachableQueuedBeforeAnotherErrorEndsTheQuery) {
    // qemu-user hands the queued error's record on with the host's errno
    // value, not the target's (ECONNREFUSED is 111 on x86, 146 on MIPS): a
    // limit of emulation.
    const char *emulator = std::getenv("DNSQ_EMULATOR");
    if (emulator != nullptr && emulator[0] != '\0')
        GTEST_SKIP() << "under emulation (" << emulator
                     << "): a queued error's errno is the host's, untranslated";
    const int raw = close_after_server(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(raw, 0) << std::strerror(errno);
    const in_addr_t server = inet_addr("127.0.0.1");
    dnsq_ctx ctx;
    const int fd = dnsq_query_send(&ctx, "a.b", server, nullptr);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<Query> queries = server_->wait_for_queries(1, milliseconds(3000));
    ASSERT_EQ(queries.size(), 1u);
    send_icmp_error(raw, 3, 3, queries[0], server);  // port unreachable
    send_icmp_error(raw, 3, 4, queries[0], server);  // fragmentation needed
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    Entry entry(dnsq_query_receive(&ctx, fd));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
    EXPECT_EQ(h_errno, TRY_AGAIN);
    close(fd);
}

}  // namespace
}  // namespace dnsq::test
