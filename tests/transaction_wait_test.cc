// The wait for the reply in time, under what a router's network and a
// daemon throw at it: a flood of datagrams that are not the reply, signals,
// and a server whose port is closed. Against the scripted server in the
// sandbox. Single datagrams that are not the reply are rows of the table in
// transaction_replies_test.cc.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/outcomes.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"
#include "support/signal_storm.h"
#include "support/socket_seams.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

void send_to(int fd, const Bytes &datagram, const sockaddr_in &to) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
           sizeof to);
}

Bytes with_flags(const Bytes &query, std::uint16_t flags) {
    return answer({"10.6.6.6"}, flags)(query);
}

using WaitTest = ScriptedServerTest;

// Junk from the server's own address and port, without pause, until the
// lookup is over: the deadline still ends the wait, not the flood. Several
// senders outpace the one reader, so that a wait that reads on while junk
// keeps coming would never end; each gives up after a few seconds, so that
// such a wait fails the bound instead of hanging the test.
TEST_F(WaitTest, AFloodOfJunkDoesNotStretchTheTimeout) {
    constexpr int kFlooders = 8;
    constexpr auto kFloodAtMost = std::chrono::seconds(3);
    const int fd = udp_socket_at("127.0.0.1", 53);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    // The server's thread starts the flood; the mutex hands `floods` over.
    std::mutex handover;
    bool flooding = false;
    std::vector<std::thread> floods;
    ASSERT_TRUE(restart_server(ScriptedServer::Options{
        "127.0.0.1", 53, "", [&](const Query &q) {
            const std::lock_guard lock(handover);
            if (flooding) return;
            flooding = true;
            const auto until = Clock::now() + kFloodAtMost;
            for (int i = 0; i < kFlooders; ++i) {
                floods.emplace_back([&, until, to = q.from, query = q.bytes] {
                    const Bytes junk = with_flags(query, 0x0180);  // QR clear
                    while (!done && Clock::now() < until) send_to(fd, junk, to);
                });
            }
        }}));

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
    for (std::thread &flood : floods) flood.join();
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

// The same without depending on who outruns whom: a seam on recv hands the
// wait a datagram that is no reply at every read, while the real reply
// stays queued, so that only the bound on the reads between two looks at the
// clock brings the wait back to its deadline. A wait without it reads on
// until the seam gives up, and then takes the reply.
TEST_F(WaitTest, JunkAlwaysReadyEndsAtTheDeadline) {
    using Flood = SocketSeams::Flood;
    server_->always({answer({"10.0.0.1"})});
    for (const auto &[what, flood] :
         {std::pair{"cut short of a header", Flood::kShort}, std::pair{"a query", Flood::kQuery},
          std::pair{"a reply to another ID", Flood::kOtherId}}) {
        SCOPED_TRACE(what);
        SocketSeams seams;
        seams.flood = flood;
        const auto start = Clock::now();
        Entry entry(
            dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(), kSecond / 5, nullptr));
        const long waited = elapsed_ms(start);
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(h_errno, TRY_AGAIN);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_FALSE(seams.flood_given_up);
        EXPECT_GT(seams.flood_reads, 0);
        EXPECT_GE(waited, 200);
        EXPECT_LT(waited, 3000);
    }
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
