// The wait for the reply under what a router's network and a daemon throw
// at it: datagrams that are not the reply, a flood of them, signals, and a
// server whose port is closed. Against the scripted server in the sandbox.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/sandbox.h"
#include "support/signal_storm.h"
#include "support/scripted_server.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSecond = 1000000;

struct EntryDeleter {
    void operator()(hostent *e) const { hostent_free(e); }
};
using Entry = std::unique_ptr<hostent, EntryDeleter>;

std::vector<std::string> addresses_of(const hostent &entry) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS && entry.h_addr_list[i] != nullptr; ++i)
        out.push_back(ipv4_text(reinterpret_cast<const unsigned char *>(entry.h_addr_list[i])));
    return out;
}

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

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// A UDP socket bound to `address`:`port` beside the server's own (both
// SO_REUSEADDR), so that junk can come from the very source the lookup
// listens to; port 0 picks another port.
int junk_socket(const char *address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(address);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_to(int fd, const Bytes &datagram, const sockaddr_in &to) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
           sizeof to);
}

Bytes with_flags(const Bytes &query, std::uint16_t flags) {
    return answer({"10.6.6.6"}, flags)(query);
}

// One datagram that is not the reply, sent just before the true one.
struct JunkCase {
    const char *id;
    const char *from_address;
    std::uint16_t from_port;
    std::function<Bytes(const Bytes &query)> junk;
};

void PrintTo(const JunkCase &c, std::ostream *os) {
    *os << c.id;
}

std::vector<JunkCase> junk_cases() {
    return {
        {"from_another_address", "127.0.0.9", 53,
         [](const Bytes &q) { return answer({"10.6.6.6"})(q); }},
        {"from_another_port", "127.0.0.1", 0,
         [](const Bytes &q) { return answer({"10.6.6.6"})(q); }},
        {"wrong_id", "127.0.0.1", 53,
         [](const Bytes &q) {
             Bytes out = answer({"10.6.6.6"})(q);
             out[1] = static_cast<unsigned char>(out[1] ^ 0x01);
             return out;
         }},
        {"qr_clear", "127.0.0.1", 53, [](const Bytes &q) { return with_flags(q, 0x0180); }},
        {"shorter_than_header", "127.0.0.1", 53,
         [](const Bytes &q) { return Bytes(q.begin(), q.begin() + 4); }},
        {"empty", "127.0.0.1", 53, [](const Bytes &) { return Bytes{}; }},
        {"one_byte", "127.0.0.1", 53, [](const Bytes &) { return Bytes{0x81}; }},
    };
}

class JunkBeforeReplyTest : public testing::TestWithParam<JunkCase> {
  protected:
    void SetUp() override { DNSQ_REQUIRE_SANDBOX(); }
    void TearDown() override {
        server_.reset();
        if (junk_fd_ >= 0) close(junk_fd_);
    }
    std::unique_ptr<ScriptedServer> server_;
    int junk_fd_ = -1;
};

// Any datagram decided the transaction before: one junk datagram made the
// lookup fail although the true reply followed.
TEST_P(JunkBeforeReplyTest, TheTrueReplyIsStillRead) {
    const JunkCase &c = GetParam();
    junk_fd_ = junk_socket(c.from_address, c.from_port);
    ASSERT_GE(junk_fd_, 0);
    ScriptedServer::Options options;
    options.other_address = "";
    options.on_query = [fd = junk_fd_, junk = c.junk](const Query &q) {
        send_to(fd, junk(q.bytes), q.from);
    };
    server_ = std::make_unique<ScriptedServer>(options);
    ASSERT_EQ(server_->error(), "");
    // The true reply a little later, so the junk is surely read first.
    server_->always({answer({"10.0.0.1"}), milliseconds(50)});

    const std::set<int> before = open_fds();
    Entry entry(
        dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(), 2 * kSecond, nullptr));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(h_errno, 0);
    EXPECT_EQ(open_fds(), before);
}

INSTANTIATE_TEST_SUITE_P(Junk, JunkBeforeReplyTest, testing::ValuesIn(junk_cases()),
                         [](const testing::TestParamInfo<JunkCase> &param) {
                             return std::string(param.param.id);
                         });

class WaitTest : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        server_ = std::make_unique<ScriptedServer>();
        ASSERT_EQ(server_->error(), "");
    }
    std::unique_ptr<ScriptedServer> server_;
};

// Junk from the server's own address and port, without pause, until the
// lookup is over: the deadline still ends the wait, not the flood.
TEST_F(WaitTest, AFloodOfJunkDoesNotStretchTheTimeout) {
    const int fd = junk_socket("127.0.0.1", 53);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    // The server's thread starts the flood; the mutex hands `flood` over.
    std::mutex handover;
    bool flooding = false;
    std::thread flood;
    server_.reset();
    server_ = std::make_unique<ScriptedServer>(
        ScriptedServer::Options{"127.0.0.1", 53, "", [&](const Query &q) {
                                    const std::lock_guard lock(handover);
                                    if (flooding) return;
                                    flooding = true;
                                    flood = std::thread([&, to = q.from, query = q.bytes] {
                                        const Bytes junk = with_flags(query, 0x0180);  // QR clear
                                        while (!done) send_to(fd, junk, to);
                                    });
                                }});
    ASSERT_EQ(server_->error(), "");

    const std::set<int> before = open_fds();
    const auto start = Clock::now();
    Entry entry(
        dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(), kSecond / 2, nullptr));
    const long waited = elapsed_ms(start);
    bool flooded = false;
    {
        const std::lock_guard lock(handover);
        flooded = flooding;
        flooding = true;  // no flood starts from now on
    }
    done = true;
    if (flood.joinable()) flood.join();
    close(fd);

    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(h_errno, TRY_AGAIN);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_TRUE(flooded);
    EXPECT_GE(waited, 450);
    EXPECT_LT(waited, 1500);
    std::set<int> want = before;
    want.erase(fd);
    EXPECT_EQ(open_fds(), want);
}

// A signal ended the wait at once before: a SIGALRM at 0.1 s ended a 2 s
// wait with no result. Now the wait goes on for the time that is left,
// and no longer.
TEST_F(WaitTest, SignalsNeitherEndNorStretchTheWait) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
        {
            server_->always({answer({"10.0.0.1"}), milliseconds(300)});
            const SignalStorm storm(pthread_self(), restart);
            Entry entry(dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(),
                                                              kSecond / 2, nullptr));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
            EXPECT_GT(SignalStorm::handled(), 5);
        }
        {
            server_->always({});  // silent
            const SignalStorm storm(pthread_self(), restart);
            const auto start = Clock::now();
            Entry entry(dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(),
                                                              kSecond / 2, nullptr));
            const long waited = elapsed_ms(start);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(errno, ETIMEDOUT);
            EXPECT_GE(waited, 500);
            EXPECT_LT(waited, 900);
            EXPECT_GT(SignalStorm::handled(), 5);
        }
    }
}

// Nothing listens on 127.0.0.7: the ICMP port unreachable ends the wait
// at once instead of the whole timeout.
TEST_F(WaitTest, AClosedPortFailsAtOnce) {
    const std::set<int> before = open_fds();
    const auto start = Clock::now();
    Entry entry(
        dnsq_get_hostent_by_name_with_timeout("a.b", inet_addr("127.0.0.7"), 5 * kSecond, nullptr));
    const long waited = elapsed_ms(start);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(h_errno, TRY_AGAIN);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(waited, 2500);
    EXPECT_EQ(open_fds(), before);
}

// The primary's port is closed: the secondary is asked without waiting out
// the primary's timeout.
TEST_F(WaitTest, AClosedPrimaryPortMovesOnToTheSecondary) {
    server_->always({answer({"10.0.0.1"})});
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.7\nnameserver 127.0.0.1\n");
    const auto start = Clock::now();
    Entry entry(dnsq_gethostbyname("a.b", nullptr, nullptr, 5000));
    const long waited = elapsed_ms(start);
    remove_nameserver_file();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    EXPECT_LT(waited, 2500);
}

}  // namespace
}  // namespace dnsq::test
