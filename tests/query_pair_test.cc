// The query pair as an event loop uses it: from one thread, many queries in
// flight at once against the scripted server, each decided by its own
// datagrams among the others' and the junk; calls out of order; nothing
// left behind after any outcome; and threads, each with queries of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/failing_allocator.h"
#include "support/files.h"
#include "support/long_names.h"
#include "support/outcomes.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

constexpr char kClosed[] = "127.0.0.3";  // nothing listens there
constexpr int kPollMs = 3000;            // a loop that stalls this long fails

// What the server does with a query, by the name's first label:
//   aN      answers 10.N/65536.N/256.N%256 (wrong ID and QR clear first)
//   nxN     NXDOMAIN
//   sfN     SERVFAIL
//   quietN  sends only a datagram shorter than a header
enum class Kind { kAnswer, kNxdomain, kServfail, kQuiet, kClosedPort };

Kind kind_of(std::size_t i) {
    switch (i % 8) {
        case 5:
            return Kind::kNxdomain;
        case 6:
            return Kind::kServfail;
        case 7:
            return (i / 8) % 2 == 0 ? Kind::kQuiet : Kind::kClosedPort;
        default:
            return Kind::kAnswer;
    }
}

std::string name_of(std::size_t i) {
    switch (kind_of(i)) {
        case Kind::kNxdomain:
            return numbered_name("nx", i);
        case Kind::kServfail:
            return numbered_name("sf", i);
        case Kind::kQuiet:
            return numbered_name("quiet", i);
        case Kind::kAnswer:
        case Kind::kClosedPort:
            break;
    }
    return numbered_name("a", i);
}

std::array<unsigned char, 4> address_of(std::size_t i) {
    return {10, static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 8),
            static_cast<unsigned char>(i)};
}

std::size_t number_in(const std::string &name) {
    const std::size_t digits = name.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoul(name.substr(digits));
}

Bytes reply_by_name(const Bytes &query) {
    const std::string name = query_name(query);
    if (name.rfind("quiet", 0) == 0) return {0x81};
    ReplyBuilder b;
    b.echo(query);
    if (name.rfind("nx", 0) == 0) return b.flags(rcode_flags(3)).build();
    if (name.rfind("sf", 0) == 0) return b.flags(rcode_flags(2)).build();
    const auto addr = address_of(number_in(name));
    const std::string text = std::to_string(addr[0]) + "." + std::to_string(addr[1]) + "." +
                             std::to_string(addr[2]) + "." + std::to_string(addr[3]);
    return b.a(text).build();
}

// One query's outcome, in fields fixed in advance, so that recording it
// allocates nothing while the heap is watched.
struct Outcome {
    bool decided = false;
    bool entry = false;
    bool name_whole = false;
    bool address_right = false;
    int h_error = 0;
    int sys_error = 0;
};

// An event loop of one query: polls and receives until it decides, or
// nothing comes for kPollMs.
hostent *receive_when_decided(dnsq_ctx &ctx, int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) != 1) return nullptr;
        hostent *entry = dnsq_query_receive(&ctx, fd);
        if (entry != nullptr || errno != EAGAIN) return entry;
    }
}

class QueryPairTest : public ScriptedServerTest {
  protected:
    void SetUpInSandbox() override {
        // Junk from the server's own address and port before each answer: a
        // copy of the query (QR clear); the wrong ID comes from the step.
        const int junk = close_after_server(udp_socket_at("127.0.0.1", 53));
        ASSERT_GE(junk, 0);
        ScriptedServer::Options options;
        options.on_query = [junk](const Query &q) {
            if (query_name(q.bytes).rfind("a", 0) != 0) return;
            sendto(junk, q.bytes.data(), q.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&q.from), sizeof q.from);
        };
        ASSERT_TRUE(restart_server(options));
        server_->always(
            {reply_by_name, std::chrono::milliseconds(0), Step::Source::kListening, true});
    }
};

// 256 queries in flight from one thread, refilled by nothing: each poll
// round reads whichever sockets are ready, until only the quiet ones are
// left, which give EAGAIN until the loop gives up on them and closes them.
TEST_F(QueryPairTest, ManyInFlightEachGetsItsOwnOutcome) {
    constexpr std::size_t kQueries = 256;
    std::vector<dnsq_ctx> contexts(kQueries);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kQueries; ++i) names.push_back(name_of(i));
    std::vector<pollfd> fds(kQueries);
    std::vector<Outcome> outcomes(kQueries);
    const std::set<int> fds_before = open_fds();

    std::size_t live = 0;
    bool overflowed = false;
    {
        const FailingAllocations heap(0);
        for (std::size_t i = 0; i < kQueries; ++i) {
            const in_addr_t server =
                inet_addr(kind_of(i) == Kind::kClosedPort ? kClosed : "127.0.0.1");
            fds[i] = {dnsq_query_send(&contexts[i], names[i].c_str(), server, nullptr), POLLIN, 0};
            ASSERT_GE(fds[i].fd, 0) << names[i] << ": " << std::strerror(errno);
        }
        std::size_t undecided = kQueries;
        std::size_t quiet = 0;
        for (std::size_t i = 0; i < kQueries; ++i) quiet += kind_of(i) == Kind::kQuiet;
        while (undecided > quiet) {
            const int ready = poll(fds.data(), fds.size(), kPollMs);
            ASSERT_GT(ready, 0) << undecided << " queries still undecided";
            for (std::size_t i = 0; i < kQueries; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                h_errno = kHerrnoSentinel;
                errno = kErrnoSentinel;
                hostent *entry = dnsq_query_receive(&contexts[i], fds[i].fd);
                Outcome &o = outcomes[i];
                o.h_error = h_errno;
                o.sys_error = errno;
                if (entry == nullptr && o.sys_error == EAGAIN) continue;
                o.decided = true;
                o.entry = entry != nullptr;
                if (entry != nullptr) {
                    o.name_whole = std::strcmp(entry->h_name, names[i].c_str()) == 0;
                    const auto want = address_of(i);
                    o.address_right = entry->h_addr_list[0] != nullptr &&
                                      std::memcmp(entry->h_addr_list[0], want.data(), 4) == 0 &&
                                      entry->h_addr_list[1] == nullptr;
                }
                hostent_free(entry);
                close(fds[i].fd);
                fds[i].fd = -1;
                --undecided;
            }
        }
        // The quiet ones: still nothing, however often asked, until closed.
        for (std::size_t i = 0; i < kQueries; ++i) {
            if (fds[i].fd < 0) continue;
            errno = kErrnoSentinel;
            EXPECT_EQ(dnsq_query_receive(&contexts[i], fds[i].fd), nullptr);
            outcomes[i].sys_error = errno;
            close(fds[i].fd);
            fds[i].fd = -1;
        }
        live = heap.live();
        overflowed = heap.overflowed();
    }

    for (std::size_t i = 0; i < kQueries; ++i) {
        SCOPED_TRACE(names[i]);
        const Outcome &o = outcomes[i];
        switch (kind_of(i)) {
            case Kind::kAnswer:
                EXPECT_TRUE(o.entry);
                EXPECT_TRUE(o.name_whole);
                EXPECT_TRUE(o.address_right);
                EXPECT_EQ(o.h_error, 0);
                EXPECT_EQ(o.sys_error, kErrnoSentinel);
                break;
            case Kind::kNxdomain:
            case Kind::kServfail:
                EXPECT_TRUE(o.decided);
                EXPECT_FALSE(o.entry);
                EXPECT_EQ(o.h_error, kind_of(i) == Kind::kNxdomain ? HOST_NOT_FOUND : TRY_AGAIN);
                EXPECT_EQ(o.sys_error, 0);
                break;
            case Kind::kClosedPort:
                EXPECT_TRUE(o.decided);
                EXPECT_FALSE(o.entry);
                EXPECT_EQ(o.h_error, TRY_AGAIN);
                EXPECT_EQ(o.sys_error, ECONNREFUSED);
                break;
            case Kind::kQuiet:
                EXPECT_FALSE(o.decided);
                EXPECT_EQ(o.sys_error, EAGAIN);
                break;
        }
    }
    EXPECT_EQ(open_fds(), fds_before);
    if (DNSQ_ALLOCATOR_INTERPOSED) {
        EXPECT_FALSE(overflowed);
        EXPECT_EQ(live, 0u) << "heap blocks left behind";
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left behind";
}

// What a caller can get wrong, and what a query that has gone its way
// still refuses.
TEST_F(QueryPairTest, CallsOutOfOrder) {
    server_->always({answer({"10.0.0.1"}), std::chrono::milliseconds(200)});
    const std::set<int> fds_before = open_fds();
    dnsq_ctx ctx;
    dnsq_ctx other;
    const in_addr_t server = server_->address();

    const auto expect_einval = [](hostent *entry, const char *what) {
        const int h_error = h_errno;
        const int sys_error = errno;
        EXPECT_EQ(entry, nullptr) << what;
        hostent_free(entry);
        EXPECT_EQ(h_error, NETDB_INTERNAL) << what;
        EXPECT_EQ(sys_error, EINVAL) << what;
    };

    // A context never sent, whether zeroed or not.
    dnsq_ctx *zeroed = dnsq_init();
    ASSERT_NE(zeroed, nullptr);
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    expect_einval(dnsq_query_receive(zeroed, devnull), "zeroed context");
    expect_einval(dnsq_query_receive(nullptr, devnull), "null context");
    dnsq_free(zeroed);

    const int fd = dnsq_query_send(&ctx, "a.b", server, nullptr);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const int other_fd = dnsq_query_send(&other, "c.d", server, nullptr);
    ASSERT_GE(other_fd, 0);

    // Before anything came back.
    errno = kErrnoSentinel;
    EXPECT_EQ(dnsq_query_receive(&ctx, fd), nullptr);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(h_errno, TRY_AGAIN);
    // Descriptors that are not this query's socket, at once.
    expect_einval(dnsq_query_receive(&ctx, -1), "fd -1");
    expect_einval(dnsq_query_receive(&ctx, devnull), "not a socket");
    expect_einval(dnsq_query_receive(&ctx, other_fd), "another query's socket");
    close(devnull);

    // None of that spoilt the query.
    Entry entry(receive_when_decided(ctx, fd));
    ASSERT_NE(entry, nullptr) << std::strerror(errno);
    EXPECT_STREQ(entry->h_name, "a.b");
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
    // Decided: asked again, it refuses.
    expect_einval(dnsq_query_receive(&ctx, fd), "after the decision");
    close(fd);

    // The other query's socket closed halfway: its context starts anew.
    close(other_fd);
    const int again = dnsq_query_send(&other, "e.f/a-path", server, nullptr);
    ASSERT_GE(again, 0);
    entry.reset(receive_when_decided(other, again));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->h_name, "e.f/a-path");  // the name as given, whole
    close(again);
    EXPECT_EQ(open_fds(), fds_before);
}

// A context whose socket was closed, and a number that went to another
// socket since, with a datagram of the program's own queued on it: the
// receive refuses without reading, and the datagram is still there.
TEST_F(QueryPairTest, AReusedDescriptorNumberKeepsItsDatagram) {
    server_->always({answer({"10.0.0.1"}), std::chrono::milliseconds(200)});
    dnsq_ctx ctx;
    const int fd = dnsq_query_send(&ctx, "a.b", server_->address(), nullptr);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);

    // The program's own socket, under the number the query had.
    int mine = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(mine, 0);
    if (mine != fd) {
        ASSERT_EQ(dup3(mine, fd, O_CLOEXEC), fd);
        close(mine);
        mine = fd;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(bind(mine, reinterpret_cast<const sockaddr *>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(mine, reinterpret_cast<sockaddr *>(&at), &len), 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const unsigned char datagram[] = "the program's own";
    ASSERT_EQ(sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr *>(&at),
                     sizeof at),
              static_cast<ssize_t>(sizeof datagram));
    close(sender);
    pollfd p{mine, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kPollMs), 1);

    errno = kErrnoSentinel;
    EXPECT_EQ(dnsq_query_receive(&ctx, mine), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(h_errno, NETDB_INTERNAL);
    unsigned char got[64];
    EXPECT_EQ(recv(mine, got, sizeof got, MSG_DONTWAIT), static_cast<ssize_t>(sizeof datagram))
        << "the program's datagram was read away: " << std::strerror(errno);
    close(mine);
}

// Under edge-triggered epoll: each readiness is one call, and no query is
// left waiting on datagrams queued but never reported again. Each answer
// comes behind a datagram of junk (see SetUpInSandbox).
TEST_F(QueryPairTest, EdgeTriggeredLoopDecidesEveryQuery) {
    constexpr std::size_t kQueries = 64;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(ep, 0);
    std::vector<dnsq_ctx> ctxs(kQueries);
    std::vector<int> fds(kQueries, -1);
    for (std::size_t i = 0; i < kQueries; ++i) {
        fds[i] =
            dnsq_query_send(&ctxs[i], numbered_name("a", i).c_str(), server_->address(), nullptr);
        ASSERT_GE(fds[i], 0) << std::strerror(errno);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLERR | EPOLLET;
        ev.data.u64 = i;
        ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev), 0);
    }
    std::size_t decided = 0;
    while (decided < kQueries) {
        epoll_event events[16];
        const int n = epoll_wait(ep, events, 16, kPollMs);
        ASSERT_GT(n, 0) << decided << " of " << kQueries << " decided, then nothing was reported";
        for (int k = 0; k < n; ++k) {
            const auto i = static_cast<std::size_t>(events[k].data.u64);
            if (fds[i] < 0) continue;
            Entry entry(dnsq_query_receive(&ctxs[i], fds[i]));
            if (entry == nullptr && errno == EAGAIN) continue;
            ASSERT_NE(entry, nullptr) << std::strerror(errno);
            EXPECT_EQ(entry->h_addr_list[0][3], static_cast<char>(address_of(i)[3]));
            close(fds[i]);
            fds[i] = -1;
            ++decided;
        }
    }
    close(ep);
}

// Refused before anything is opened, as the transaction refuses it.
TEST_F(QueryPairTest, SendRefusesBeforeOpening) {
    struct Refused {
        const char *what;
        bool null_ctx;
        const char *name;
        const char *device;
        in_addr_t server;
    };
    const std::string too_long = std::string(254, 'a');
    const in_addr_t server = server_->address();
    const Refused rows[] = {
        {"null context", true, "a.b", nullptr, server},
        {"null name", false, nullptr, nullptr, server},
        {"empty name", false, "", nullptr, server},
        {"empty label", false, "a..b", nullptr, server},
        {"name of 254", false, too_long.c_str(), nullptr, server},
        {"device of 16", false, "a.b", "abcdefghijklmnop", server},
        {"server 0", false, "a.b", nullptr, 0},
    };
    const std::set<int> fds_before = open_fds();
    for (const Refused &r : rows) {
        dnsq_ctx ctx;
        h_errno = kHerrnoSentinel;
        errno = kErrnoSentinel;
        EXPECT_EQ(dnsq_query_send(r.null_ctx ? nullptr : &ctx, r.name, r.server, r.device), -1)
            << r.what;
        EXPECT_EQ(h_errno, NETDB_INTERNAL) << r.what;
        EXPECT_EQ(errno, EINVAL) << r.what;
        EXPECT_EQ(open_fds(), fds_before) << r.what;
        if (!r.null_ctx) {
            errno = kErrnoSentinel;
            EXPECT_EQ(dnsq_query_receive(&ctx, 3), nullptr) << r.what;
            EXPECT_EQ(errno, EINVAL) << r.what << ": a refused send leaves no query";
        }
    }
    EXPECT_TRUE(server_->queries().empty());
}

// Threads, each with queries of its own in flight, share nothing but the
// server. Run under ThreadSanitizer too.
TEST_F(QueryPairTest, ThreadsEachWithQueriesInFlight) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kPerThread = 32;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    const in_addr_t server = server_->address();
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, server, &wrong] {
            std::vector<dnsq_ctx> contexts(kPerThread);
            std::vector<pollfd> fds(kPerThread);
            std::vector<std::string> names;
            for (std::size_t k = 0; k < kPerThread; ++k) {
                // Answers only: every name of the a-family.
                names.push_back(numbered_name("a", t * 1000 + k * 8));
                fds[k] = {dnsq_query_send(&contexts[k], names[k].c_str(), server, nullptr), POLLIN,
                          0};
                if (fds[k].fd < 0) ++wrong[t];
            }
            for (std::size_t undecided = kPerThread; undecided > 0;) {
                if (poll(fds.data(), fds.size(), kPollMs) <= 0) {
                    wrong[t] += static_cast<int>(undecided);
                    break;
                }
                for (std::size_t k = 0; k < kPerThread; ++k) {
                    if (fds[k].fd < 0 || fds[k].revents == 0) continue;
                    hostent *entry = dnsq_query_receive(&contexts[k], fds[k].fd);
                    if (entry == nullptr && errno == EAGAIN) continue;
                    const auto want = address_of(t * 1000 + k * 8);
                    if (entry == nullptr || std::strcmp(entry->h_name, names[k].c_str()) != 0 ||
                        std::memcmp(entry->h_addr_list[0], want.data(), 4) != 0)
                        ++wrong[t];
                    hostent_free(entry);
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --undecided;
                }
            }
            for (pollfd &p : fds) {
                if (p.fd >= 0) close(p.fd);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace dnsq::test
