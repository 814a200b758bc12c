// The non-blocking lookup as an event loop drives it: calls out of order on
// one state (cancel at each stage, step after cancel, start on a state in
// flight, the size rule), the descriptor that changes on failover, many
// lookups in flight from one thread, and threads each with lookups of their
// own, cancels among them. Scripted servers on 127.0.0.1 (primary) and
// 127.0.0.2 (secondary); what they answer depends on the name asked:
//   aN     the primary answers 10.N/65536.N/256.N%256
//   nxN    the primary says NXDOMAIN, the secondary answers as for aN
//   sfN    the primary says SERVFAIL, the secondary answers as for aN
// Waits are long, so that no outcome hangs on the machine's load; the one
// test of a timeout has a silent primary.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/addresses.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/failing_allocator.h"
#include "support/files.h"
#include "support/long_names.h"
#include "support/outcomes.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace dnsq::test {
namespace {

constexpr int kPollMs = 5000;      // a loop that stalls this long fails
constexpr int kTimeoutMs = 10000;  // a server's: no answer comes this late
constexpr int kSilentMs = 1000;    // the silent primary's, waited out

std::size_t number_in(const std::string &name) {
    const std::size_t digits = name.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoul(name.substr(digits));
}

std::string address_text(std::size_t n) {
    return "10." + std::to_string((n >> 16) & 0xff) + "." + std::to_string((n >> 8) & 0xff) + "." +
           std::to_string(n & 0xff);
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

Responder primary_by_name() {
    return [](const Bytes &query) -> Bytes {
        const std::string name = query_name(query);
        ReplyBuilder b;
        b.echo(query);
        if (starts_with(name, "nx")) return b.flags(rcode_flags(3)).build();
        if (starts_with(name, "sf")) return b.flags(rcode_flags(2)).build();
        return b.a(address_text(number_in(name))).build();
    };
}

Responder secondary_by_name() {
    return [](const Bytes &query) {
        ReplyBuilder b;
        b.echo(query);
        return b.a(address_text(number_in(query_name(query)))).build();
    };
}

dnsq_options options(int timeout_ms = kTimeoutMs) {
    dnsq_options o = blank_options();
    o.timeout_ms = timeout_ms;
    return o;
}

void zero(dnsq_lookup_state &lk) {
    std::memset(&lk, 0, sizeof lk);
    lk.size = sizeof lk;
}

bool is_open(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

class LookupStateTest : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        primary_ = std::make_unique<ScriptedServer>(server_on("127.0.0.1"));
        secondary_ = std::make_unique<ScriptedServer>(server_on("127.0.0.2"));
        ASSERT_EQ(primary_->error(), "");
        ASSERT_EQ(secondary_->error(), "");
        primary_->always({primary_by_name()});
        secondary_->always({secondary_by_name()});
    }

    int start(dnsq_lookup_state &lk, const char *name, int timeout_ms = kTimeoutMs) {
        const dnsq_options o = options(timeout_ms);
        return dnsq_lookup_start(&lk, name, &primary_addr_, &secondary_addr_, &o);
    }

    // Starts the lookup of "nx1.test" and takes the step that the
    // primary's NXDOMAIN moves on to the secondary: `first` and `second`
    // are the sockets before and after it. Fatal failures: wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start_and_move_on(dnsq_lookup_state &lk, int &first, int &second) {
        first = start(lk, "nx1.test");
        ASSERT_GE(first, 0);
        pollfd p{first, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, kPollMs), 1);
        hostent *entry = nullptr;
        second = dnsq_lookup_step(&lk, &entry);
        ASSERT_GE(second, 0) << "the NXDOMAIN did not move it on";
    }

    // Polls and steps until the lookup decides; the entry, or null.
    Entry run(dnsq_lookup_state &lk, int fd) {
        hostent *entry = nullptr;
        while (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int wait = dnsq_lookup_timeout(&lk);
            if (poll(&p, 1, wait < 0 || wait > kPollMs ? kPollMs : wait) < 0 && errno != EINTR)
                return nullptr;
            fd = dnsq_lookup_step(&lk, &entry);
        }
        return Entry(entry);
    }

    std::unique_ptr<ScriptedServer> primary_;
    std::unique_ptr<ScriptedServer> secondary_;
    const dnsq_addr primary_addr_ = v4("127.0.0.1");
    const dnsq_addr secondary_addr_ = v4("127.0.0.2");
};

TEST_F(LookupStateTest, CallsOutOfOrder) {
    const std::set<int> fds_before = open_fds();
    dnsq_lookup_state lk;
    zero(lk);
    hostent *entry = reinterpret_cast<hostent *>(&lk);  // any value: step clears it

    // Never started: nothing to step, no time to wait, cancel does nothing.
    dnsq_lookup_cancel(&lk);
    dnsq_lookup_cancel(&lk);
    EXPECT_EQ(dnsq_lookup_timeout(&lk), -1);
    errno = 0;
    EXPECT_EQ(dnsq_lookup_step(&lk, &entry), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(h_errno, NETDB_INTERNAL);
    EXPECT_EQ(entry, nullptr);

    // Cancel while the primary is asked: its socket goes, and a step after
    // it reads nothing.
    const int fd = start(lk, "a1.test");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_open(fd));
    EXPECT_GE(dnsq_lookup_timeout(&lk), 0);
    EXPECT_LE(dnsq_lookup_timeout(&lk), kTimeoutMs);
    dnsq_lookup_cancel(&lk);
    EXPECT_EQ(open_fds(), fds_before);
    EXPECT_EQ(dnsq_lookup_timeout(&lk), -1);
    errno = 0;
    EXPECT_EQ(dnsq_lookup_step(&lk, &entry), -1);
    EXPECT_EQ(errno, EINVAL);
    dnsq_lookup_cancel(&lk);  // twice

    // The state is reusable: a start after the cancel is answered.
    Entry answered = run(lk, start(lk, "a2.test"));
    ASSERT_TRUE(answered);
    EXPECT_EQ(addresses_of(*answered), std::vector<std::string>{"10.0.0.2"});
    ASSERT_EQ(lk.nsteps, 1);
    EXPECT_EQ(lk.steps[0].server, 0);
    EXPECT_EQ(lk.steps[0].edns, 1);
    // After success: step refuses, cancel is harmless, the steps stay.
    EXPECT_EQ(dnsq_lookup_step(&lk, &entry), -1);
    EXPECT_EQ(errno, EINVAL);
    dnsq_lookup_cancel(&lk);
    EXPECT_EQ(lk.nsteps, 1);

    // A start on a state in flight is refused, and that lookup goes on.
    const int busy = start(lk, "a3.test");
    ASSERT_GE(busy, 0);
    EXPECT_EQ(start(lk, "a4.test"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(h_errno, NETDB_INTERNAL);
    EXPECT_TRUE(is_open(busy));
    answered = run(lk, busy);
    ASSERT_TRUE(answered);
    EXPECT_EQ(addresses_of(*answered), std::vector<std::string>{"10.0.0.3"});

    // A start on a decided state, without cancel, clears the steps.
    const int failing = start(lk, "nx5.test");
    ASSERT_GE(failing, 0);
    EXPECT_EQ(lk.nsteps, 0);
    answered = run(lk, failing);
    ASSERT_TRUE(answered);  // from the secondary
    EXPECT_EQ(lk.nsteps, 2);

    // A null state or entry.
    EXPECT_EQ(dnsq_lookup_start(nullptr, "a.test", &primary_addr_, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const int pending = start(lk, "a6.test");
    ASSERT_GE(pending, 0);
    EXPECT_EQ(dnsq_lookup_step(&lk, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dnsq_lookup_step(nullptr, &entry), -1);
    EXPECT_EQ(dnsq_lookup_timeout(nullptr), -1);
    dnsq_lookup_cancel(nullptr);
    EXPECT_TRUE(is_open(pending)) << "a refused step ended the lookup";
    answered = run(lk, pending);
    EXPECT_TRUE(answered);

    // Cancel after a failure: both servers refused.
    const dnsq_addr closed = v4("127.0.0.3");
    const dnsq_options o = options();
    hostent *none = nullptr;
    int f = dnsq_lookup_start(&lk, "a7.test", &closed, nullptr, &o);
    while (f >= 0) {
        pollfd p{f, POLLIN, 0};
        poll(&p, 1, kPollMs);
        f = dnsq_lookup_step(&lk, &none);
    }
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(errno, ECONNREFUSED);
    dnsq_lookup_cancel(&lk);
    dnsq_lookup_cancel(&lk);
    EXPECT_EQ(open_fds(), fds_before);
}

TEST_F(LookupStateTest, CancelWhileTheSecondaryIsAsked) {
    const std::set<int> fds_before = open_fds();
    dnsq_lookup_state lk;
    zero(lk);
    int first = -1;
    int second = -1;
    ASSERT_NO_FATAL_FAILURE(start_and_move_on(lk, first, second));
    EXPECT_NE(second, first) << "the socket changed without a new number";
    EXPECT_FALSE(is_open(first));
    ASSERT_EQ(lk.nsteps, 1);
    EXPECT_EQ(lk.steps[0].h_error, HOST_NOT_FOUND);
    dnsq_lookup_cancel(&lk);
    EXPECT_EQ(open_fds(), fds_before);
    EXPECT_EQ(lk.nsteps, 1) << "the steps taken stay readable";
}

// The state is the caller's: a start, a failure and the move to the next
// server allocate nothing; only the entry of the answer accepted does.
TEST_F(LookupStateTest, NothingIsAllocatedBeforeAnAnswerIsAccepted) {
    dnsq_lookup_state lk;
    zero(lk);
    std::size_t before_answer = 0;
    std::size_t with_answer = 0;
    Entry answered;
    {
        const FailingAllocations heap(0);
        int first = -1;
        int second = -1;
        ASSERT_NO_FATAL_FAILURE(start_and_move_on(lk, first, second));
        before_answer = heap.calls();
        answered = run(lk, second);
        with_answer = heap.calls();
    }
    ASSERT_TRUE(answered);
    if (DNSQ_ALLOCATOR_INTERPOSED) {
        EXPECT_EQ(before_answer, 0u);
        EXPECT_GT(with_answer, 0u);
    }
}

TEST_F(LookupStateTest, SilentPrimaryTimesOutIntoTheSecondary) {
    primary_->always({});
    dnsq_lookup_state lk;
    zero(lk);
    const int first = start(lk, "a9.test", kSilentMs);
    ASSERT_GE(first, 0);
    // A step before the time is up leaves the lookup where it was.
    hostent *entry = nullptr;
    errno = kErrnoSentinel;
    EXPECT_EQ(dnsq_lookup_step(&lk, &entry), first);
    EXPECT_EQ(errno, kErrnoSentinel);
    // Waiting out the time the lookup gives ends with the secondary asked.
    pollfd p{first, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, dnsq_lookup_timeout(&lk)), 0);
    EXPECT_EQ(dnsq_lookup_timeout(&lk), 0);
    const int second = dnsq_lookup_step(&lk, &entry);
    ASSERT_GE(second, 0);
    EXPECT_NE(second, first);
    Entry answered = run(lk, second);
    ASSERT_TRUE(answered);
    EXPECT_EQ(addresses_of(*answered), std::vector<std::string>{"10.0.0.9"});
    ASSERT_EQ(lk.nsteps, 2);
    EXPECT_EQ(lk.steps[0].sys_error, ETIMEDOUT);
    EXPECT_EQ(lk.steps[1].server, 1);
}

// A server that refuses the OPT record is asked again without it, within
// its time: the refusal and the answer are a step each, and the
// secondary is not asked.
TEST_F(LookupStateTest, RefusedOptIsAStepOfItsOwn) {
    primary_->always({[](const Bytes &query) {
        const bool carries_opt = query.size() >= 12 && (query[10] != 0 || query[11] != 0);
        ReplyBuilder b;
        b.echo(query);
        if (carries_opt) return b.flags(rcode_flags(1)).build();  // FORMERR
        return b.a("192.0.2.1").build();
    }});
    dnsq_lookup_state lk;
    zero(lk);
    Entry answered = run(lk, start(lk, "a1.test"));
    ASSERT_TRUE(answered);
    EXPECT_EQ(addresses_of(*answered), std::vector<std::string>{"192.0.2.1"});
    ASSERT_EQ(lk.nsteps, 2);
    EXPECT_EQ(lk.steps[0].server, 0);
    EXPECT_EQ(lk.steps[0].edns, 1);
    EXPECT_EQ(lk.steps[0].h_error, NO_RECOVERY);
    EXPECT_EQ(lk.steps[1].server, 0);
    EXPECT_EQ(lk.steps[1].edns, 0);
    EXPECT_EQ(lk.steps[1].h_error, 0);
    EXPECT_TRUE(secondary_->queries().empty());
}

TEST_F(LookupStateTest, TheSizeRule) {
    // A state from a newer header: larger, its tail zero unless set.
    struct Newer {
        dnsq_lookup_state lk;
        std::uint64_t tail[2];
    };
    static_assert(sizeof(Newer) > sizeof(dnsq_lookup_state));
    struct Row {
        const char *what;
        std::uint32_t size;
        bool tail_set;
        bool accepted;
    };
    const Row rows[] = {
        {"zero", 0, false, false},
        {"one byte short", sizeof(dnsq_lookup_state) - 1, false, false},
        {"this header's", sizeof(dnsq_lookup_state), true, true},
        {"a newer header's, tail zero", sizeof(Newer), false, true},
        {"a newer header's, tail set", sizeof(Newer), true, false},
    };
    const std::set<int> fds_before = open_fds();
    for (const Row &r : rows) {
        auto newer = std::make_unique<Newer>();
        std::memset(newer.get(), 0, sizeof *newer);
        newer->lk.size = r.size;
        if (r.tail_set) newer->tail[1] = 1;
        const int fd = start(newer->lk, "a1.test");
        EXPECT_EQ(fd >= 0, r.accepted) << r.what;
        if (!r.accepted) {
            EXPECT_EQ(errno, EINVAL) << r.what;
        }
        EXPECT_TRUE(run(newer->lk, fd) || !r.accepted) << r.what;
        dnsq_lookup_cancel(&newer->lk);
    }
    EXPECT_EQ(open_fds(), fds_before);
}

// K lookups in flight from one loop, each with its own outcome: answered
// by the primary, or by the secondary after an NXDOMAIN or a SERVFAIL.
void many_in_flight(const dnsq_addr &primary, const dnsq_addr &secondary, std::size_t count,
                    std::size_t offset, bool cancel_some, int &wrong) {
    std::vector<dnsq_lookup_state> lookups(count);
    std::vector<pollfd> fds(count);
    std::vector<std::string> names(count);
    const dnsq_options o = options();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = offset + i;
        names[i] = numbered_name(n % 3 == 0 ? "nx" : n % 3 == 1 ? "sf" : "a", n);
        zero(lookups[i]);
        fds[i] = {dnsq_lookup_start(&lookups[i], names[i].c_str(), &primary, &secondary, &o),
                  POLLIN, 0};
        if (fds[i].fd < 0) ++wrong;
    }
    std::size_t steps = 0;
    for (;;) {
        int wait = -1;
        for (std::size_t i = 0; i < count; ++i) {
            const int t = dnsq_lookup_timeout(&lookups[i]);
            if (fds[i].fd >= 0 && t >= 0 && (wait < 0 || t < wait)) wait = t;
        }
        if (wait < 0) break;  // all decided
        if (poll(fds.data(), fds.size(), wait > kPollMs ? kPollMs : wait) < 0 && errno != EINTR) {
            ++wrong;
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].fd < 0) continue;
            if (fds[i].revents == 0 && dnsq_lookup_timeout(&lookups[i]) > 0) continue;
            // Every fifth lookup is cancelled at its second step.
            if (cancel_some && i % 5 == 4 && ++steps % 2 == 0) {
                dnsq_lookup_cancel(&lookups[i]);
                fds[i].fd = -1;
                continue;
            }
            hostent *raw = nullptr;
            fds[i].fd = dnsq_lookup_step(&lookups[i], &raw);
            fds[i].revents = 0;
            if (fds[i].fd >= 0) continue;
            Entry entry(raw);
            const std::size_t n = offset + i;
            const int want_steps = n % 3 == 2 ? 1 : 2;
            if (!entry || addresses_of(*entry) != std::vector<std::string>{address_text(n)} ||
                lookups[i].nsteps != want_steps)
                ++wrong;
        }
    }
    for (dnsq_lookup_state &lk : lookups) dnsq_lookup_cancel(&lk);
}

TEST_F(LookupStateTest, ManyInFlightEachGetsItsOwnOutcome) {
    const std::set<int> fds_before = open_fds();
    int wrong = 0;
    many_in_flight(primary_addr_, secondary_addr_, 64, 0, false, wrong);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(open_fds(), fds_before);
}

// Under ThreadSanitizer too: 8 threads, each with 64 lookups of its own in
// flight, some cancelled half-way.
TEST_F(LookupStateTest, ThreadsEachWithLookupsInFlight) {
    constexpr std::size_t kThreads = 8;
    constexpr std::size_t kPerThread = 64;
    const std::set<int> fds_before = open_fds();
    std::array<int, kThreads> wrong{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            many_in_flight(primary_addr_, secondary_addr_, kPerThread, t * kPerThread, true,
                           wrong[t]);
        });
    }
    for (std::thread &th : threads) th.join();
    for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(open_fds(), fds_before);
}

}  // namespace
}  // namespace dnsq::test
