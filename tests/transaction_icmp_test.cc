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
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWaitUs = 600'000;

std::uint16_t checksum(const Bytes &bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back() << 8);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An ICMP error quoting the IP header and the first 8 bytes (UDP header)
// of the query that `q` records, which went to port 53 of `server`.
Bytes icmp_error(std::uint8_t type, std::uint8_t code, const Query &q, in_addr_t server) {
    Bytes m(8 + 20 + 8, 0);
    m[0] = type;
    m[1] = code;
    if (type == 3 && code == 4) m[7] = 0xC8;  // next-hop MTU 200 for "fragmentation needed"
    const std::size_t udp_length = 8 + q.bytes.size();
    m[8] = 0x45;  // IPv4, 20-byte header
    m[10] = static_cast<unsigned char>((20 + udp_length) >> 8);
    m[11] = static_cast<unsigned char>(20 + udp_length);
    m[14] = 0x40;  // DF
    m[16] = 64;    // TTL
    m[17] = IPPROTO_UDP;
    std::memcpy(&m[20], &q.from.sin_addr.s_addr, 4);
    std::memcpy(&m[24], &server, 4);
    std::memcpy(&m[28], &q.from.sin_port, 2);
    m[31] = 53;
    m[32] = static_cast<unsigned char>(udp_length >> 8);
    m[33] = static_cast<unsigned char>(udp_length);
    const std::uint16_t sum = checksum(m);
    m[2] = static_cast<unsigned char>(sum >> 8);
    m[3] = static_cast<unsigned char>(sum);
    return m;
}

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
        const Bytes error = icmp_error(c.type, c.code, q, server);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = q.from.sin_addr;
        sendto(raw, error.data(), error.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to);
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

}  // namespace
}  // namespace dnsq::test
