// The lookup's outcome table: what the primary gives, whether the secondary
// is asked after it, and what the lookup tells, run through every path a
// lookup takes: dnsq_gethostbyname over a name-server file, the blocking
// dnsq_lookup_servers, and dnsq_lookup_start/step in a poll loop. The
// failover rule lives in one place; this table holds all three to it.
// Scripted servers on 127.0.0.1 (primary) and 127.0.0.2 (secondary); a
// closed port on 127.0.0.3; the limited broadcast address, which connect
// refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/addresses.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/outcomes.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/steps.h"

namespace dnsq::test {
namespace {

constexpr char kPrimary[] = "127.0.0.1";
constexpr char kSecondary[] = "127.0.0.2";
constexpr char kClosed[] = "127.0.0.3";
constexpr char kBroadcast[] = "255.255.255.255";
// Each server's; the silent rows wait it out, and every other reply comes
// well within it, however loaded the machine.
constexpr int kTimeoutMs = 1000;
constexpr int kPollMs = 5000;  // a loop that stalls this long fails

// Server 0 is the primary and 1 the secondary. The defaulted equality lets StartAndStep compare
// whole vectors of these.
struct StepSeen {
    int server;
    int h_error;
    int sys_error;
    bool operator==(const StepSeen &) const = default;
};

// An empty vector is not the same as nullopt: it means an entry came back with no address in it,
// and h_error is then NO_DATA.
struct Told {
    std::optional<std::vector<std::string>> addresses;  // nullopt: no entry
    int h_error = 0;
    int sys_error = 0;  // checked for no entry only
};

// The rows fill this by position, so a new field must go at the end with a default, as in_file
// does. A step given for a server that the row doesn't ask is a filler and is never played.
struct Row {
    const char *id;
    const char *primary;  // "": none
    Step primary_step;
    const char *secondary;
    Step secondary_step;
    Told told;
    std::vector<StepSeen> steps;  // what the state records, one per server asked
    bool in_file = true;          // the servers can be written in the name-server file
};

// GoogleTest finds this by argument-dependent lookup and prints the row's id in place of its raw
// bytes.
void PrintTo(const Row &r, std::ostream *os) {
    *os << r.id;
}

// The list is tested before it is moved from; afterwards empty() would say nothing reliable about
// it.
Told answered(std::vector<std::string> addresses) {
    const int h = addresses.empty() ? NO_DATA : 0;
    return {std::move(addresses), h, 0};
}
Told no_entry(int h_error, int sys_error) {
    return {std::nullopt, h_error, sys_error};
}

// Defined ahead of the suites below, so that it is initialised before rows() copies it.
const Told kSecondaryAnswer = answered({"192.0.2.2"});

// An entry ends the lookup at the server that gave it, even without addresses; any other outcome
// moves on to the secondary if there is one. So servfail expects two steps, {0, TRY_AGAIN, 0} and
// {1, 0, 0}, while answer_without_address_ends_it expects one, although its secondary has an
// address to give.
std::vector<Row> rows() {
    return {
        {"answer",
         kPrimary,
         addresses("192.0.2.1"),
         kSecondary,
         addresses("192.0.2.2"),
         answered({"192.0.2.1"}),
         {{0, 0, 0}}},
        {"answer_without_address_ends_it",
         kPrimary,
         no_addresses(),
         kSecondary,
         addresses("192.0.2.2"),
         answered({}),
         {{0, NO_DATA, 0}}},
        {"nxdomain",
         kPrimary,
         rcode(3),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, HOST_NOT_FOUND, 0}, {1, 0, 0}}},
        {"servfail",
         kPrimary,
         rcode(2),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, TRY_AGAIN, 0}, {1, 0, 0}}},
        {"refused",
         kPrimary,
         rcode(5),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, NO_RECOVERY, 0}, {1, 0, 0}}},
        {"cut_without_address",
         kPrimary,
         truncated(),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, TRY_AGAIN, EMSGSIZE}, {1, 0, 0}}},
        {"silent",
         kPrimary,
         silent(),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, TRY_AGAIN, ETIMEDOUT}, {1, 0, 0}}},
        {"closed_port",
         kClosed,
         silent(),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, TRY_AGAIN, ECONNREFUSED}, {1, 0, 0}}},
        // No route leads to the broadcast address in the sandbox.
        {"send_fails",
         kBroadcast,
         silent(),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{0, NETDB_INTERNAL, ENETUNREACH}, {1, 0, 0}},
         false},
        // The outcome told is the last server's.
        {"both_fail_the_secondary_is_told",
         kPrimary,
         rcode(3),
         kSecondary,
         rcode(2),
         no_entry(TRY_AGAIN, 0),
         {{0, HOST_NOT_FOUND, 0}, {1, TRY_AGAIN, 0}}},
        {"both_silent",
         kPrimary,
         silent(),
         kSecondary,
         silent(),
         no_entry(TRY_AGAIN, ETIMEDOUT),
         {{0, TRY_AGAIN, ETIMEDOUT}, {1, TRY_AGAIN, ETIMEDOUT}}},
        {"secondary_no_address",
         kPrimary,
         rcode(2),
         kSecondary,
         no_addresses(),
         answered({}),
         {{0, TRY_AGAIN, 0}, {1, NO_DATA, 0}}},
        // A server that is none is passed over.
        {"primary_alone_fails",
         kPrimary,
         rcode(3),
         "",
         silent(),
         no_entry(HOST_NOT_FOUND, 0),
         {{0, HOST_NOT_FOUND, 0}}},
        {"no_primary",
         "",
         silent(),
         kSecondary,
         addresses("192.0.2.2"),
         kSecondaryAnswer,
         {{1, 0, 0}},
         false},
        {"no_server_at_all",
         "",
         silent(),
         "",
         silent(),
         no_entry(NETDB_INTERNAL, EINVAL),
         {},
         false},
    };
}

// A missing server becomes a zeroed address and not a null pointer, so the tests that use this
// pass two valid pointers in every row.
dnsq_addr server_addr(const char *text) {
    dnsq_addr a;
    std::memset(&a, 0, sizeof a);
    if (text[0] == '\0') return a;
    return v4(text);
}

dnsq_options no_edns_options() {
    dnsq_options o = blank_options();
    o.flags = DNSQ_FLAG_NO_EDNS;
    o.timeout_ms = kTimeoutMs;
    return o;
}

struct Result {
    Told told;
    std::vector<StepSeen> steps;
    std::size_t primary_queries = 0;
    std::size_t secondary_queries = 0;
};

// Both error values are read before anything else runs, since a later call could change them. They
// are kept for an entry too, so that expect() can see whether errno still holds the sentinel.
Told told_by(hostent *raw) {
    const int h = h_errno;
    const int e = errno;
    Entry entry(raw);
    if (!entry) return no_entry(h, e);
    return {addresses_of(*entry), h, e};
}

// Each test gets two fresh servers, so the query counts start at zero and belong to one lookup.
// Both run even when the row names other addresses, which lets expect() catch a query sent to a
// server that should not have been asked.
class LookupOutcomeTest : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        primary_ = std::make_unique<ScriptedServer>(server_on(kPrimary));
        secondary_ = std::make_unique<ScriptedServer>(server_on(kSecondary));
        ASSERT_EQ(primary_->error(), "");
        ASSERT_EQ(secondary_->error(), "");
        const Row &r = GetParam();
        primary_->always(r.primary_step);
        secondary_->always(r.secondary_step);
    }

    void expect(const Result &got) {
        const Row &r = GetParam();
        EXPECT_EQ(got.told.addresses, r.told.addresses);
        EXPECT_EQ(got.told.h_error, r.told.h_error);
        // errno is left alone by an entry, even after a server failed.
        EXPECT_EQ(got.told.sys_error, r.told.addresses ? kErrnoSentinel : r.told.sys_error);
        // Each server asked once at most: no retransmission.
        const bool primary_asked = std::strcmp(r.primary, kPrimary) == 0 && !r.steps.empty() &&
                                   r.steps.front().server == 0;
        // The step list alone decides here, because every secondary in the table is kSecondary or
        // none. The primary needs its address checked as well: in closed_port it has a step, yet
        // the scripted server sees no query, so the counts are 0 and 1.
        bool secondary_asked = false;
        for (const StepSeen &s : r.steps) secondary_asked |= s.server == 1;
        EXPECT_EQ(got.primary_queries, primary_asked ? 1u : 0u);
        EXPECT_EQ(got.secondary_queries, secondary_asked ? 1u : 0u) << "the secondary";
    }

    // The lookup runs while the caller evaluates the argument, so it is over when the counts are
    // read here.
    Result counted(Told told, std::vector<StepSeen> steps = {}) {
        return {std::move(told), std::move(steps), primary_->queries().size(),
                secondary_->queries().size()};
    }

    std::unique_ptr<ScriptedServer> primary_;
    std::unique_ptr<ScriptedServer> secondary_;
};

// The rows whose servers a name-server file can list.
std::vector<Row> file_rows() {
    std::vector<Row> out;
    // The vector is this call's own and lives as long as the loop, so its rows can be moved out
    // without touching the other suite's.
    for (Row &r : rows())
        if (r.in_file) out.push_back(std::move(r));
    return out;
}

// A type of its own lets this test be instantiated with file_rows() while the others keep the full
// table.
class FileOutcomeTest : public LookupOutcomeTest {};

TEST_P(FileOutcomeTest, ThroughTheNameServerFile) {
    const Row &r = GetParam();
    std::string file = "#Interface lan\n";
    // The primary's line comes first. A server that is none gets no line, so a lone secondary
    // would become the file's first server; in_file keeps no_primary out for that reason.
    for (const char *s : {r.primary, r.secondary})
        if (s[0] != '\0') file += std::string("nameserver ") + s + "\n";
    install_nameserver_file(file);
    // Set after the file is installed, so that file work can't overwrite the sentinels before the
    // lookup starts.
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    expect(counted(told_by(dnsq_gethostbyname("host.test", nullptr, nullptr, kTimeoutMs))));
}

TEST_P(LookupOutcomeTest, Blocking) {
    const Row &r = GetParam();
    const dnsq_addr p = server_addr(r.primary);
    const dnsq_addr s = server_addr(r.secondary);
    const dnsq_options o = no_edns_options();
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    expect(counted(told_by(dnsq_lookup_servers("host.test", &p, &s, &o))));
}

// Start gives a descriptor to poll and each step gives the next one, until a negative one ends the
// loop. When start itself returns a negative one, raw stays null and told_by() reports the errors
// as they stand.
TEST_P(LookupOutcomeTest, StartAndStep) {
    const Row &r = GetParam();
    const dnsq_addr p = server_addr(r.primary);
    const dnsq_addr s = server_addr(r.secondary);
    const dnsq_options o = no_edns_options();
    // Taken once the scripted servers are up, so their sockets are in both sets and only the
    // lookup's own can make a difference.
    const std::set<int> fds_before = open_fds();
    dnsq_lookup_state lk;
    std::memset(&lk, 0, sizeof lk);
    // Comes after the memset, which would wipe it, and before start.
    lk.size = sizeof lk;
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    int fd = dnsq_lookup_start(&lk, "host.test", &p, &s, &o);
    hostent *raw = nullptr;
    while (fd >= 0) {
        EXPECT_EQ(h_errno, kHerrnoSentinel) << "told while pending";
        EXPECT_EQ(errno, kErrnoSentinel) << "told while pending";
        const int wait = dnsq_lookup_timeout(&lk);
        ASSERT_GE(wait, 0);
        // The limit is one server's timeout and not the whole lookup's: both_silent waits twice,
        // with at most 1000 ms left each time.
        ASSERT_LE(wait, kTimeoutMs);
        pollfd pfd{fd, POLLIN, 0};
        // A result of 0 passes too. The step is then made without a reply, which is how the silent
        // rows reach their timeout and move on.
        ASSERT_GE(poll(&pfd, 1, wait < kPollMs ? wait : kPollMs), 0);
        fd = dnsq_lookup_step(&lk, &raw);
    }
    // Must stay right after the loop, before the checks and open_fds() below can disturb errno.
    const Told told = told_by(raw);
    std::vector<StepSeen> steps;
    for (int i = 0; i < lk.nsteps; ++i)
        steps.push_back({lk.steps[i].server, lk.steps[i].h_error, lk.steps[i].sys_error});
    EXPECT_EQ(steps, r.steps);
    for (int i = 0; i < lk.nsteps; ++i) EXPECT_EQ(lk.steps[i].edns, 0);
    EXPECT_EQ(dnsq_lookup_timeout(&lk), -1) << "decided";
    // No cleanup call is made, so the lookup must have closed every socket it opened by the time
    // it is decided.
    EXPECT_EQ(open_fds(), fds_before);
    expect(counted(told));
}

// GoogleTest takes only letters, digits and underscores here, and no name twice in a suite, which
// binds the ids in rows().
std::string row_name(const testing::TestParamInfo<Row> &param) {
    return param.param.id;
}

// The prefix can be shared because the fixtures differ: a test is called
// PrimaryOutcomes/LookupOutcomeTest.Blocking/nxdomain, for instance. Of the 15 rows, 12 also go
// through the file.
INSTANTIATE_TEST_SUITE_P(PrimaryOutcomes, LookupOutcomeTest, testing::ValuesIn(rows()), row_name);
INSTANTIATE_TEST_SUITE_P(PrimaryOutcomes, FileOutcomeTest, testing::ValuesIn(file_rows()),
                         row_name);

}  // namespace
}  // namespace dnsq::test
