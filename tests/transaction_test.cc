// The query transaction against the scripted server, inside the sandbox's own
// network namespace. Linked with -Wl,--wrap=socket,--wrap=setsockopt,
// --wrap=sendto (support/socket_seams.h) to see which sockets the library
// opens and to hold a reply ready before it receives.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/socket_seams.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSecond = 1000000;

// The process's open descriptors, without the one that lists them.
std::set<int> open_fds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != dirfd(dir)) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

in_addr_t address(const char *dotted) {
    return inet_addr(dotted);
}

class TransactionTest : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        server_ = std::make_unique<ScriptedServer>();
        ASSERT_EQ(server_->error(), "");
    }

    Entry run(const char *name, std::int32_t timeout_us = 2 * kSecond,
              const char *device = nullptr) {
        return Entry(
            dnsq_get_hostent_by_name_with_timeout(name, server_->address(), timeout_us, device));
    }

    std::unique_ptr<ScriptedServer> server_;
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

// One exchange with the server, and what the transaction makes of it.
struct ExchangeCase {
    const char *id;
    Step step;
    std::int32_t timeout_us;
    std::optional<std::vector<std::string>> expected;  // nullopt: no result
    bool hold_reply = false;  // the reply is waiting before the wait begins
};

void PrintTo(const ExchangeCase &c, std::ostream *os) {
    *os << c.id;
}

Responder cut(Responder full, std::size_t drop) {
    return [full = std::move(full), drop](const Bytes &query) {
        Bytes reply = full(query);
        reply.resize(reply.size() - drop);
        return reply;
    };
}

// An A record whose address ends at byte 1472, then one past it, in a
// datagram longer than the packet area.
Bytes oversized_reply(const Bytes &query) {
    ReplyBuilder b;
    b.echo(query).record(pointer(), 99, kClassIn, 0, Bytes(1472 - 16 - 21 - 12, 0xEE));
    return b.a("10.0.0.1").a("10.0.0.2").pad_to(2000).build();
}

std::vector<ExchangeCase> exchange_cases() {
    const auto at_once = std::nullopt;
    const std::vector<std::string> none;
    const std::vector<std::string> one = {"10.0.0.1"};
    const Responder a1 = answer(one);
    return {
        {"answer",
         {answer({"10.0.0.1", "10.0.0.2"})},
         kSecond,
         std::vector<std::string>{"10.0.0.1", "10.0.0.2"}},
        {"no_a_record", {answer({})}, kSecond, none},
        {"header_only", {with_query_id({0, 0, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0})}, kSecond, none},
        {"tc_set_still_read", {answer(one, 0x8380)}, kSecond, one},
        {"rcode_3", {answer(one, 0x8183)}, kSecond, at_once},
        {"qr_clear", {answer(one, 0x0180)}, kSecond, at_once},
        {"other_source_port", {a1, milliseconds(0), Step::Source::kOtherPort}, kSecond, at_once},
        {"other_source_address",
         {a1, milliseconds(0), Step::Source::kOtherAddress},
         kSecond,
         at_once},
        {"wrong_id_before_true_reply",
         {a1, milliseconds(0), Step::Source::kListening, true},
         kSecond,
         one},
        {"shorter_than_header",
         {with_query_id({0, 0, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0})},
         kSecond,
         at_once},
        {"record_cut_by_datagram_end", {cut(a1, 2)}, kSecond, none},
        {"second_record_cut", {cut(answer({"10.0.0.1", "10.0.0.2"}), 1)}, kSecond, one},
        {"datagram_over_1472_read_as_first_1472", {oversized_reply}, kSecond, one},
        {"silent", {}, kSecond / 5, at_once},
        {"delay_within_limit", {a1, milliseconds(100)}, 3 * kSecond, one},
        {"delay_beyond_limit", {a1, milliseconds(600)}, kSecond / 10, at_once},
        {"timeout_0_nothing_waiting", {a1, milliseconds(300)}, 0, at_once},
        {"timeout_0_reply_waiting", {a1}, 0, one, true},
        {"negative_timeout_nothing_waiting", {a1, milliseconds(300)}, -1, at_once},
        {"negative_timeout_reply_waiting", {a1}, -1, one, true},
        {"most_negative_timeout_reply_waiting", {a1}, INT32_MIN, one, true},
    };
}

class ExchangeTest : public TransactionTest, public testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, ResultAndNothingLeftOpen) {
    const ExchangeCase &c = GetParam();
    server_->always(c.step);
    const std::set<int> before = open_fds();
    Entry entry;
    {
        SocketSeams seams(c.hold_reply);
        entry = run("a.b", c.timeout_us);
        EXPECT_EQ(seams.sockets.size(), 1u);
        EXPECT_EQ(seams.sends, 1);
    }
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(server_->wait_for_queries(1, milliseconds(1000)).size(), 1u);
    if (!c.expected) {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->h_name, "a.b");
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    EXPECT_EQ(addresses_of(*entry), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ExchangeTest, testing::ValuesIn(exchange_cases()),
                         [](const testing::TestParamInfo<ExchangeCase> &param) {
                             return std::string(param.param.id);
                         });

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
    const std::string over_253(254, 'x');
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
                const std::string name =
                    "t" + std::to_string(t) + ".k" + std::to_string(k) + ".test";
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
