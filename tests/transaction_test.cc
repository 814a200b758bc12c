// The query transaction against the scripted server, inside the sandbox's own
// network namespace: the query it sends, what it refuses to send, its
// sockets and identifiers. What it makes of each reply is the table of
// transaction_replies_test.cc. Linked with the socket seams
// (support/socket_seams.h) to see which sockets the library opens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/long_names.h"
#include "support/outcomes.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"
#include "support/socket_seams.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

in_addr_t address(const char *dotted) {
    return inet_addr(dotted);
}

class TransactionTest : public ScriptedServerTest {
  protected:
    Entry run(const char *name, std::int32_t timeout_us = 2 * kSecond,
              const char *device = nullptr) {
        return Entry(
            dnsq_get_hostent_by_name_with_timeout(name, server_->address(), timeout_us, device));
    }
};

TEST_F(TransactionTest, QueryForABIsExactAndItsIdIsEchoed) {
    server_->always({answer({"10.0.0.1"})});
    SocketSeams seams;
    Entry entry = run("a.b");
    ASSERT_NE(entry, nullptr);
    // A shell that another thread starts must not inherit the socket.
    ASSERT_EQ(seams.sockets.size(), 1u);
    EXPECT_TRUE(seams.sockets[0].close_on_exec);

    const std::vector<Query> queries = server_->queries();
    ASSERT_EQ(queries.size(), 1u);
    const Bytes &q = queries[0].bytes;
    ASSERT_EQ(q.size(), 21u);
    const Bytes after_id(q.begin() + 2, q.end());
    EXPECT_EQ(after_id, (Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                               0x61, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}));
    // The reply that was accepted carried the very ID the server saw.
    ASSERT_GE(queries[0].reply.size(), 2u);
    EXPECT_EQ(query_id(queries[0].reply), query_id(q));
    EXPECT_EQ(queries[0].from.sin_addr.s_addr, address("127.0.0.1"));
    EXPECT_NE(queries[0].from.sin_port, 0);

    EXPECT_STREQ(entry->h_name, "a.b");
    EXPECT_EQ(entry->h_aliases, nullptr);
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
}

// The limit is given to the wait whole: seconds and microseconds.
TEST_F(TransactionTest, SilentServerIsAwaitedForTheWholeLimit) {
    const auto start = Clock::now();
    EXPECT_EQ(run("a.b", 1200000), nullptr);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(1190));
    EXPECT_LT(waited, milliseconds(2500));

    for (const std::int32_t no_wait : {0, -1, INT32_MIN}) {
        const auto begin = Clock::now();
        EXPECT_EQ(run("a.b", no_wait), nullptr);
        EXPECT_LT(Clock::now() - begin, milliseconds(500)) << "timeout " << no_wait;
    }
}

// Failures before the send: nothing goes out and no descriptor stays open.
// A name or server that can't be sent opens no socket at all.
TEST_F(TransactionTest, RefusedBeforeSendingOpenNothing) {
    server_->always({answer({"10.0.0.1"})});
    const std::string too_long = "a.b/" + std::string(1021, 'x');
    ASSERT_EQ(too_long.size(), 1025u);
    const std::string over_253 = dotted_name(254);
    const std::string label_of_64 = std::string(64, 'x') + ".b";
    struct Case {
        const char *id;
        const char *name;
        in_addr_t server;
        const char *device;
        bool opens_socket;
    } const cases[] = {
        {"server_0", "a.b", 0, nullptr, false},
        {"empty_name", "", server_->address(), nullptr, false},
        {"null_name", nullptr, server_->address(), nullptr, false},
        {"name_over_1024", too_long.c_str(), server_->address(), nullptr, false},
        {"no_such_device", "a.b", server_->address(), "nosuchdev0", true},
        {"name_refused_by_encoder", "a..b", server_->address(), nullptr, false},
        {"name_over_253", over_253.c_str(), server_->address(), nullptr, false},
        {"label_of_64", label_of_64.c_str(), server_->address(), nullptr, false},
        // The kernel would cut these to 15 characters, to a device nobody named.
        {"device_of_16", "a.b", server_->address(), "wan1dev-primaryX", false},
        {"device_of_22", "a.b", server_->address(), "wan1dev-primary-backup", false},
    };
    for (const Case &c : cases) {
        const std::set<int> before = open_fds();
        SocketSeams seams;
        EXPECT_EQ(dnsq_get_hostent_by_name_with_timeout(c.name, c.server, kSecond, c.device),
                  nullptr)
            << c.id;
        EXPECT_EQ(seams.sockets.size(), c.opens_socket ? 1u : 0u) << c.id;
        EXPECT_EQ(seams.sends, 0) << c.id;
        EXPECT_EQ(open_fds(), before) << c.id;
    }
    EXPECT_EQ(server_->queries().size(), 0u);
}

// No route to the server inside the namespace: the send itself fails.
TEST_F(TransactionTest, FailedSendLeavesNothingOpen) {
    const std::set<int> before = open_fds();
    SocketSeams seams;
    EXPECT_EQ(dnsq_get_hostent_by_name_with_timeout("a.b", address("192.0.2.1"), kSecond, nullptr),
              nullptr);
    EXPECT_EQ(seams.sockets.size(), 1u);
    EXPECT_EQ(open_fds(), before);
}

// h_name holds the caller's text whole; the question holds the host part.
TEST_F(TransactionTest, EntryKeepsTheWholeNameAsGiven) {
    server_->always({answer({"10.0.0.1"})});
    const std::string longest = "a.b/" + std::string(1020, 'x');
    ASSERT_EQ(longest.size(), 1024u);
    const struct {
        std::string name;
        const char *asked;
    } cases[] = {{"ab/c.d", "ab"}, {"a.b.", "a.b"}, {longest, "a.b"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Entry entry = run(cases[i].name.c_str());
        ASSERT_NE(entry, nullptr) << cases[i].name;
        EXPECT_EQ(std::string(entry->h_name), cases[i].name);
        EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
        const std::vector<Query> queries = server_->queries();
        ASSERT_EQ(queries.size(), i + 1);
        EXPECT_EQ(query_name(queries[i].bytes), cases[i].asked);
    }
}

TEST_F(TransactionTest, DeviceIsBoundEvenWhenEmpty) {
    server_->always({answer({"10.0.0.1"})});
    for (const char *device : {"lo", ""}) {
        SocketSeams seams;
        Entry entry = run("a.b", kSecond, device);
        ASSERT_NE(entry, nullptr) << "device '" << device << "'";
        EXPECT_EQ(seams.devices, std::vector<std::string>{device});
    }
    SocketSeams seams;
    EXPECT_NE(run("a.b", kSecond, nullptr), nullptr);
    EXPECT_TRUE(seams.devices.empty());
}

// Descriptors 1024 and above do not fit a select() set; the wait must still
// work for them.
TEST_F(TransactionTest, SocketDescriptorAbove1024) {
    server_->always({answer({"10.0.0.1"})});
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit raised = saved;
    raised.rlim_cur = 2048;
    if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0) << strerror(errno);

    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    std::vector<int> placeholders;
    for (int fd = 0; fd <= 1100; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && dup2(null_fd, fd) == fd) placeholders.push_back(fd);

    SocketSeams seams;
    Entry entry = run("a.b");
    for (int fd : placeholders) close(fd);
    close(null_fd);
    setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(seams.sockets.size(), 1u);
    EXPECT_GE(seams.sockets[0].fd, 1024);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
}

// A caller that closed its standard input: the socket is fd 0, and it is
// closed like any other once the lookup is over, whether it answered or
// failed (a closed port here).
TEST_F(TransactionTest, ASocketOnDescriptorZeroIsClosedToo) {
    server_->always({answer({"10.0.0.1"})});
    const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "closed port");
        close(0);
        SocketSeams seams;
        Entry entry(dnsq_get_hostent_by_name_with_timeout(
            "a.b", answered ? server_->address() : inet_addr("127.0.0.3"), kSecond, nullptr));
        const bool zero_open = fcntl(0, F_GETFD) >= 0;
        EXPECT_EQ(entry != nullptr, answered);
        ASSERT_EQ(seams.sockets.size(), 1u);
        EXPECT_EQ(seams.sockets[0].fd, 0);
        EXPECT_FALSE(zero_open) << "the socket on fd 0 was left open";
    }
    dup2(saved, 0);
    close(saved);
}

// An off-path sender must not guess the next identifier.
TEST_F(TransactionTest, IdentifiersAreUnpredictable) {
    server_->always({answer({"10.0.0.1"})});
    constexpr int kQueries = 1200;
    for (int i = 0; i < kQueries; ++i) ASSERT_NE(run("a.b"), nullptr) << "query " << i;

    std::vector<unsigned> ids;
    for (const Query &q : server_->queries()) ids.push_back(query_id(q.bytes));
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kQueries));
    std::set<unsigned> distinct(ids.begin(), ids.end()), high, low;
    int successive = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        high.insert(ids[i] >> 8);
        low.insert(ids[i] & 0xFF);
        if (i > 0 && ids[i] == ((ids[i - 1] + 1) & 0xFFFF)) ++successive;
    }
    // Uniform draws: about 11 repeats, nearly all 256 values of each byte,
    // the extremes of the range reached, almost never a successor.
    EXPECT_GT(distinct.size(), 1100u);
    EXPECT_GT(high.size(), 200u);
    EXPECT_GT(low.size(), 200u);
    EXPECT_LT(*distinct.begin(), 1000u);
    EXPECT_GT(*distinct.rbegin(), 64000u);
    EXPECT_LE(successive, 3);
}

TEST_F(TransactionTest, ReplyWithThePreviousQueryIdIsRefused) {
    auto previous = std::make_shared<std::optional<std::uint16_t>>();
    server_->always({[previous](const Bytes &query) {
        const std::uint16_t id = previous->value_or(query_id(query));
        *previous = query_id(query);
        return ReplyBuilder().echo(query).id(id).a("10.0.0.1").build();
    }});
    ASSERT_NE(run("a.b"), nullptr);
    for (std::size_t i = 1; i <= 5; ++i) {
        Entry entry = run("a.b");
        const std::vector<Query> q = server_->queries();
        ASSERT_EQ(q.size(), i + 1);
        if (query_id(q[i].bytes) == query_id(q[i - 1].bytes)) continue;  // a 1 in 65536 repeat
        EXPECT_EQ(entry, nullptr) << "query " << i;
    }
}

// Each thread asks its own names and must get its own addresses back.
TEST_F(TransactionTest, SixteenThreadsEachGetTheirOwnReply) {
    // t<T>.k<K>.test is answered with 10.<T>.<K>.1.
    server_->always({[](const Bytes &query) {
        unsigned t = 0, k = 0;
        std::sscanf(query_name(query).c_str(), "t%u.k%u.test", &t, &k);
        const std::string addr = "10." + std::to_string(t) + "." + std::to_string(k) + ".1";
        return ReplyBuilder().echo(query).a(addr).build();
    }});
    constexpr unsigned kThreads = 16;
    constexpr unsigned kRounds = 25;
    const std::set<int> before = open_fds();
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned k = 0; k < kRounds; ++k) {
                // Appended, not "t" + std::string: GCC 12 at -O2 warns
                // (-Wrestrict) about the insert that operator+ makes.
                std::string name = "t";
                name += std::to_string(t) + ".k" + std::to_string(k) + ".test";
                const std::string want = "10." + std::to_string(t) + "." + std::to_string(k) + ".1";
                Entry entry(dnsq_get_hostent_by_name_with_timeout(name.c_str(), server_->address(),
                                                                  5 * kSecond, nullptr));
                if (!entry || addresses_of(*entry) != std::vector<std::string>{want} ||
                    name != entry->h_name)
                    wrong[t].push_back(name);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (unsigned t = 0; t < kThreads; ++t)
        EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ": " << wrong[t].size() << " wrong";
    EXPECT_EQ(server_->queries().size(), kThreads * kRounds);
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace dnsq::test
