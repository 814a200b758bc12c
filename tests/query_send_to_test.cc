// The query to a socket address with its options (dnsq_query_send_to and
// the pair's receive), against the scripted server: what is refused before
// anything is sent, EDNS0 and its retry without OPT, AAAA, IPv6 and ICMPv6
// on loopback, the mark, the source and the device as the socket carries
// them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnsq.h"
#include "lookup/query.h"
#include "lookup/query_options.h"
#include "support/addresses.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/outcomes.h"
#include "support/param_names.h"
#include "support/receive_query.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;

// One bound for three waits: each poll in the pair's loop, the blocking lookup's timeout, and the
// wait for queries to reach the server.
constexpr int kWaitMs = 2000;
// An OPT record without options: root name 1 byte, type 2, class 2, TTL 4, RDLENGTH 2, so 11. It
// is both the tail cut off by opt_of and the difference in size expected between a query and its
// retry.
constexpr std::size_t kOptSize = 11;
constexpr int kRcodeFormErr = 1;
constexpr int kRcodeServFail = 2;
constexpr int kRcodeNxDomain = 3;
constexpr int kRcodeNotImp = 4;

// Starts from blank_options and sets just what most rows vary. Type 0 is what the EDNS tests pass
// while expecting A addresses back.
dnsq_options options(std::uint32_t type = 0, std::uint32_t flags = 0) {
    dnsq_options o = blank_options();
    o.type = type;
    o.flags = flags;
    return o;
}

// What either lookup left behind, in one shape so the same checks serve both. The two error values
// are copied straight after the call, since later calls may overwrite errno and h_errno.
struct Result {
    Entry entry;
    int h_error = 0;
    int sys_error = 0;
    int pendings = 0;  // receives that said EAGAIN before the outcome
};

// An event loop of one query: waits for POLLIN or POLLERR, receives, until
// the query decides or nothing comes for `wait_ms`.
Result run_pair(const char *name, const dnsq_addr &server, const dnsq_options *opts,
                int wait_ms = kWaitMs) {
    Result r;
    dnsq_ctx ctx;
    const int fd = dnsq_query_send_to(&ctx, name, &server, opts);
    if (fd < 0) {
        // No descriptor came back, so there is nothing to poll or close.
        r.h_error = h_errno;
        r.sys_error = errno;
        return r;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A poll that fails counts as a wait that ran out. The values below are then this loop's
        // own, not the library's: no receive was made for them.
        if (poll(&p, 1, wait_ms) != 1) {
            r.h_error = TRY_AGAIN;
            r.sys_error = ETIMEDOUT;
            break;
        }
        // Set before every receive, so that an errno the call does not write shows up as the
        // sentinel rather than as a leftover from poll or an earlier round.
        errno = kErrnoSentinel;
        r.entry.reset(dnsq_query_receive(&ctx, fd));
        r.h_error = h_errno;
        r.sys_error = errno;
        if (r.entry != nullptr || r.sys_error != EAGAIN) break;
        // More than one retry would be a loop without end.
        if (++r.pendings > 4) break;
    }
    // The descriptor belongs to the caller of the pair. Without this close, the callers that
    // compare open descriptors before and after would see one too many.
    close(fd);
    return r;
}

// The same through the blocking lookup, with the server as its primary
// alone.
Result run_blocking(const char *name, const dnsq_addr &server, dnsq_options opts) {
    Result r;
    // The options come by value, so the timeout is changed in a copy and the caller's options stay
    // as they were.
    opts.timeout_ms = kWaitMs;
    errno = kErrnoSentinel;
    r.entry.reset(dnsq_lookup_servers(name, &server, nullptr, &opts));
    r.h_error = h_errno;
    r.sys_error = errno;
    return r;
}

std::uint16_t arcount(const Bytes &query) {
    // ARCOUNT is the last field of the 12-byte DNS header, big-endian: bytes 0 and 1 give 0 << 8 |
    // 1 = 1. The query must hold the whole header, as its length is not checked here.
    return static_cast<std::uint16_t>(query[10] << 8 | query[11]);
}

// The OPT record the query ends with, if its ARCOUNT says it has one.
std::optional<Bytes> opt_of(const Bytes &query) {
    if (arcount(query) == 0 || query.size() < kOptSize) return std::nullopt;
    // Relies on OPT being the last record. For "a.b" the header takes 12 bytes, the name 5, type
    // and class 4, so the record is bytes 21 to 31 of a 32-byte query.
    return Bytes(query.end() - kOptSize, query.end());
}

std::uint16_t qtype_of(const Bytes &query) {
    const Bytes q = query_question(query);
    // A question ends with QTYPE and QCLASS, two bytes each, so counting from the end avoids
    // walking the name. For AAAA the tail is 0, 28, 0, 1, which gives 28.
    return static_cast<std::uint16_t>(q[q.size() - 4] << 8 | q[q.size() - 3]);
}

// Echoes the query and changes the header's flags, adding no record, so the outcome hangs on the
// RCODE alone.
Responder with_rcode(int rcode) {
    return [rcode](const Bytes &query) {
        return ReplyBuilder().echo(query).flags(rcode_flags(static_cast<unsigned>(rcode))).build();
    };
}

Responder built(std::function<void(ReplyBuilder &)> build) {
    // The callback is moved into the closure, which outlives this call. Each query gets a new
    // builder, echoed before the callback runs, so records do not pile up when one responder
    // answers several times.
    return [build = std::move(build)](const Bytes &query) {
        ReplyBuilder b;
        b.echo(query);
        build(b);
        return b.build();
    };
}

class SendToTest : public ScriptedServerTest {
  protected:
    dnsq_addr server() const {
        dnsq_addr a = v4("127.0.0.1");
        // v4 supplies the family and the default port; only the address is replaced. It is stored
        // as given, so server_->address() has to be in network byte order.
        a.sin.sin_addr.s_addr = server_->address();
        return a;
    }
};

// --- Refused before anything is opened or sent -------------------------

struct Refusal {
    // Also the source of the test's name through param_name, so two rows must not come out with
    // the same name: gtest rejects duplicates.
    const char *what;
    // Gets both the options and the server, because some refusals depend on the two together, such
    // as a source whose family differs from the server's.
    std::function<void(dnsq_options &, dnsq_addr &)> change;
    int err = EINVAL;
};

// Each row spoils a request that is otherwise accepted. The 16-character device is one too long:
// IFNAMSIZ is 16 with the terminating zero, which leaves 15 for the name.
const Refusal kRefusals[] = {
    {"size 0", [](dnsq_options &o, dnsq_addr &) { o.size = 0; }},
    {"size of the first version less one",
     [](dnsq_options &o, dnsq_addr &) { o.size = DNSQ_OPTIONS_SIZE_1 - 1; }},
    {"type MX", [](dnsq_options &o, dnsq_addr &) { o.type = 15; }},
    {"unknown flag", [](dnsq_options &o, dnsq_addr &) { o.flags = 0x2; }},
    {"device of 16 characters",
     [](dnsq_options &o, dnsq_addr &) { o.device = "abcdefghijklmnop"; }},
    {"source of the other family", [](dnsq_options &o, dnsq_addr &) { o.source = v6("::1"); }},
    {"source with a port", [](dnsq_options &o, dnsq_addr &) { o.source = v4("127.0.0.1", 4000); }},
    {"v4-mapped source",
     [](dnsq_options &o, dnsq_addr &s) {
         // The server becomes IPv6 too, so the families agree and the refusal can come from the
         // mapped address alone.
         s = v6("::1");
         o.source = v6("::ffff:127.0.0.1");
     }},
    {"v4-mapped server", [](dnsq_options &, dnsq_addr &s) { s = v6("::ffff:127.0.0.1"); }},
    {"link-local server without scope or device",
     [](dnsq_options &, dnsq_addr &s) { s = v6("fe80::1"); }},
    {"link-local server, device unknown",
     [](dnsq_options &o, dnsq_addr &s) {
         // A device could stand in for the missing scope, which is why this row gets past the
         // EINVAL of the row above and fails on looking the name up, with ENODEV.
         o.device = "nosuchdev0";
         s = v6("fe80::1");
     },
     ENODEV},
    {"server 0.0.0.0", [](dnsq_options &, dnsq_addr &s) { s = v4("0.0.0.0"); }},
    {"server of no family", [](dnsq_options &, dnsq_addr &s) { memset(&s, 0, sizeof s); }},
};

class RefusedTest : public SendToTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedTest, NothingOpenedNothingSent) {
    dnsq_options o = options();
    dnsq_addr to = server();
    GetParam().change(o, to);
    // Taken before the call and compared after it, so a socket opened and then forgotten on the
    // way to the refusal is caught.
    const std::set<int> before = open_fds();
    // Left uninitialised on purpose of the check below: the refused send itself has to put the
    // context into a state that receive recognises as holding no query.
    dnsq_ctx ctx;
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    EXPECT_EQ(dnsq_query_send_to(&ctx, "a.b", &to, &o), -1);
    EXPECT_EQ(h_errno, NETDB_INTERNAL);
    EXPECT_EQ(errno, GetParam().err) << std::strerror(errno);
    EXPECT_EQ(open_fds(), before);
    errno = kErrnoSentinel;
    // The send gave no descriptor, so 3 is just a number that looks valid. EINVAL must come from
    // the state of the context.
    EXPECT_EQ(dnsq_query_receive(&ctx, 3), nullptr);
    EXPECT_EQ(errno, EINVAL) << "a refused send leaves no query";
    EXPECT_TRUE(server_->queries().empty());
}

INSTANTIATE_TEST_SUITE_P(Options, RefusedTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &row) {
                             return param_name(row.param.what);
                         });

TEST_F(SendToTest, NullContextNameOrServerIsRefused) {
    const dnsq_addr to = server();
    dnsq_ctx ctx;
    // The casts give each null the type its column has in the other rows; without them the four
    // tuples would differ in type and the list would not deduce. Options are null throughout, so
    // they cannot be the cause of a refusal.
    for (const auto &[what, c, name, s] :
         {std::tuple{"null context", static_cast<dnsq_ctx *>(nullptr), "a.b", &to},
          std::tuple{"null name", &ctx, static_cast<const char *>(nullptr), &to},
          std::tuple{"empty label", &ctx, "a..b", &to},
          std::tuple{"null server", &ctx, "a.b", static_cast<const dnsq_addr *>(nullptr)}}) {
        errno = kErrnoSentinel;
        EXPECT_EQ(dnsq_query_send_to(c, name, s, nullptr), -1) << what;
        EXPECT_EQ(errno, EINVAL) << what;
        EXPECT_EQ(h_errno, NETDB_INTERNAL) << what;
    }
    EXPECT_TRUE(server_->queries().empty());
}

// --- EDNS0 --------------------------------------------------------------

struct EdnsCase {
    const char *what;
    std::vector<Step> script;
    std::uint32_t flags;
    std::size_t queries;                                // the server gets this many
    std::optional<std::vector<std::string>> addresses;  // nullopt: no entry
    int h_error;
    // Compared only when no entry is expected. A 0 there means the lookup has to clear errno
    // itself, as the sentinel was in it beforehand.
    int sys_error;
};

std::vector<EdnsCase> edns_cases() {
    const Step answer_one{answer({"10.0.0.1"})};
    return {
        {"answered at once", {answer_one}, 0, 1, {{"10.0.0.1"}}, 0, 0},
        {"FORMERR to OPT, then an answer without it",
         {Step{with_rcode(kRcodeFormErr)}, answer_one},
         0,
         2,
         {{"10.0.0.1"}},
         0,
         0},
        {"NOTIMP to OPT, then an answer without it",
         {Step{with_rcode(kRcodeNotImp)}, answer_one},
         0,
         2,
         {{"10.0.0.1"}},
         0,
         0},
        {"BADVERS, then an answer without OPT",
         {Step{built([](ReplyBuilder &b) { b.in(Section::kAdditional).opt(1); })}, answer_one},
         0,
         2,
         {{"10.0.0.1"}},
         0,
         0},
        // A reply without a question decides by its full RCODE under EDNS:
        // BADVERS lives in the OPT's extension, the header says NOERROR.
        {"BADVERS without a question, then an answer without OPT",
         {Step{[](const Bytes &query) {
              // Built from the ID alone, without echo, so the ID is what ties the reply to the
              // query. The full RCODE is the extension times 16 plus the header's four bits: 1 *
              // 16 + 0 = 16.
              ReplyBuilder b;
              b.id(query_id(query)).in(Section::kAdditional).opt(1);
              return b.build();
          }},
          answer_one},
         0,
         2,
         {{"10.0.0.1"}},
         0,
         0},
        {"FORMERR without a question, then an answer without OPT",
         {Step{[](const Bytes &query) {
              ReplyBuilder b;
              b.id(query_id(query)).flags(rcode_flags(kRcodeFormErr));
              return b.build();
          }},
          answer_one},
         0,
         2,
         {{"10.0.0.1"}},
         0,
         0},
        {"FORMERR again without OPT decides",
         {Step{with_rcode(kRcodeFormErr)}, Step{with_rcode(kRcodeFormErr)}},
         0,
         2,
         std::nullopt,
         NO_RECOVERY,
         0},
        {"FORMERR without EDNS decides",
         {Step{with_rcode(kRcodeFormErr)}},
         DNSQ_FLAG_NO_EDNS,
         1,
         std::nullopt,
         NO_RECOVERY,
         0},
        {"SERVFAIL under EDNS decides",
         {Step{with_rcode(kRcodeServFail)}},
         0,
         1,
         std::nullopt,
         TRY_AGAIN,
         0},
        // Header RCODE 1 under an OPT whose extension makes it 17: not FORMERR.
        {"an extended RCODE with FORMERR's low bits decides",
         {Step{built([](ReplyBuilder &b) {
             // Here 1 * 16 + 1 = 17. Code that looked at the header alone would take it for
             // FORMERR and ask again, and the server would get two queries instead of one.
             b.flags(rcode_flags(kRcodeFormErr)).in(Section::kAdditional).opt(1);
         })}},
         0,
         1,
         std::nullopt,
         NO_RECOVERY,
         0},
        {"an OPT in the reply yields no address",
         {Step{built([](ReplyBuilder &b) { b.a("10.0.0.2").in(Section::kAdditional).opt(); })}},
         0,
         1,
         {{"10.0.0.2"}},
         0,
         0},
        {"an OPT in the answer section yields no address",
         {Step{built([](ReplyBuilder &b) { b.opt().a("10.0.0.3"); })}},
         0,
         1,
         {{"10.0.0.3"}},
         0,
         0},
        {"TC with OPT and no record is too large",
         {Step{built(
             [](ReplyBuilder &b) { b.flags(kTruncatedFlags).in(Section::kAdditional).opt(); })}},
         0,
         1,
         std::nullopt,
         TRY_AGAIN,
         EMSGSIZE},
        {"TC with OPT and a record keeps it",
         {Step{built([](ReplyBuilder &b) {
             // The order matters: in() sets the section for the records after it, so the address
             // has to be added before the switch to the additional section.
             b.flags(kTruncatedFlags).a("10.0.0.4").in(Section::kAdditional).opt();
         })}},
         0,
         1,
         {{"10.0.0.4"}},
         0,
         0},
    };
}

class EdnsTest : public SendToTest, public testing::WithParamInterface<EdnsCase> {
  protected:
    // Shared by both tests, which differ in the lookup they pass. `pair` is true for the one whose
    // result counts pending receives; the blocking lookup leaves that count at 0.
    void check(const std::function<Result(const dnsq_options &)> &lookup, bool pair);
};

TEST_P(EdnsTest, ThePairDecides) {
    check([this](const dnsq_options &o) { return run_pair("a.b", server(), &o); }, true);
}

TEST_P(EdnsTest, TheBlockingLookupDecidesAlike) {
    check([this](const dnsq_options &o) { return run_blocking("a.b", server(), o); }, false);
}

void EdnsTest::check(const std::function<Result(const dnsq_options &)> &lookup, bool pair) {
    const EdnsCase &c = GetParam();
    // Set before the lookup runs, since the replies have to be in place when the first query
    // arrives.
    server_->script(c.script);
    const std::set<int> before = open_fds();
    const dnsq_options o = options(0, c.flags);
    const Result r = lookup(o);
    // Holds for both lookups in different ways: run_pair closes the descriptor it was given, while
    // the blocking lookup has to close whatever it opened.
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(r.h_error, c.h_error);
    if (c.addresses) {
        ASSERT_NE(r.entry, nullptr) << std::strerror(r.sys_error);
        EXPECT_EQ(addresses_of(*r.entry), *c.addresses);
    } else {
        EXPECT_EQ(r.entry, nullptr);
        EXPECT_EQ(r.sys_error, c.sys_error) << std::strerror(r.sys_error);
    }
    const std::vector<Query> queries = server_->wait_for_queries(c.queries, milliseconds(kWaitMs));
    // Fatal, because the checks below index into the list.
    ASSERT_EQ(queries.size(), c.queries);
    // The first query carries OPT unless told not to; one asked again
    // never does, and has an ID of its own.
    const std::optional<Bytes> opt = opt_of(queries[0].bytes);
    if (c.flags & DNSQ_FLAG_NO_EDNS) {
        EXPECT_EQ(opt, std::nullopt);
    } else {
        // In order: the root name, type 41, the payload size in the class field, four zero bytes
        // of TTL (extended RCODE, version and flags) and an RDLENGTH of 0.
        const Bytes want = {0, 0, 41, DNSQ_EDNS_PAYLOAD >> 8, DNSQ_EDNS_PAYLOAD & 0xFF, 0, 0, 0,
                            0, 0, 0};
        EXPECT_EQ(opt, want);
    }
    if (c.queries == 2) {
        EXPECT_EQ(opt_of(queries[1].bytes), std::nullopt);
        // With the question unchanged, dropping OPT is the whole difference: 32 bytes become 21
        // for "a.b". The new ID keeps a late reply to the first query from matching the second,
        // and the same port means the descriptor the caller polls stays the right one.
        EXPECT_EQ(queries[1].bytes.size(), queries[0].bytes.size() - kOptSize);
        EXPECT_NE(query_id(queries[1].bytes), query_id(queries[0].bytes));
        EXPECT_EQ(queries[1].from.sin_port, queries[0].from.sin_port) << "the same socket";
        if (pair) {
            EXPECT_EQ(r.pendings, 1) << "the retry reads as pending";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, EdnsTest, testing::ValuesIn(edns_cases()),
                         [](const testing::TestParamInfo<EdnsCase> &row) {
                             return param_name(row.param.what);
                         });

// The retry without OPT is within the first query's deadline, which it
// does not restart: a refusal after 300 ms and an answer 300 ms after the
// retry is too late for a 500 ms wait, in time for a 3 s one.
TEST_F(SendToTest, TheRetryKeepsTheDeadline) {
    const Step refused{with_rcode(kRcodeFormErr), milliseconds(300)};
    const Step answered{answer({"10.0.0.1"}), milliseconds(300)};
    const dnsq_addr given = server();
    // The answer comes about 600 ms after the start, past 500 and well short of 3000. If the retry
    // restarted the clock, it would come 300 ms into a new 500 ms wait and the first row would get
    // an entry.
    for (const auto &[timeout_ms, want] : {std::pair{500, ETIMEDOUT}, std::pair{3000, 0}}) {
        server_->script({refused, answered});
        dnsq_options o = options();
        o.timeout_ms = timeout_ms;
        Entry entry(dnsq_lookup_servers("a.b", &given, nullptr, &o));
        // Saved before the expectation runs. It counts only without an entry, so a success is
        // compared as 0 whatever errno holds.
        const int err = errno;
        EXPECT_EQ(entry ? 0 : err, want) << timeout_ms;
    }
}

// Without EDNS and of type A, the query is byte for byte the 1.1 pair's.
TEST_F(SendToTest, NoEdnsTypeAIsTheOldQuery) {
    dnsq_ctx ctx;
    const int old_fd = dnsq_query_send(&ctx, "a.b", server_->address(), nullptr);
    ASSERT_GE(old_fd, 0);
    const dnsq_options o = options(DNSQ_TYPE_A, DNSQ_FLAG_NO_EDNS);
    const dnsq_addr to = server();
    // Reuses the context of the first query, which is fine here because neither reply is received:
    // only the bytes that reached the server are compared.
    const int new_fd = dnsq_query_send_to(&ctx, "a.b", &to, &o);
    ASSERT_GE(new_fd, 0);
    const std::vector<Query> queries = server_->wait_for_queries(2, milliseconds(kWaitMs));
    ASSERT_EQ(queries.size(), 2u);
    Bytes first = queries[0].bytes;
    Bytes second = queries[1].bytes;
    // IDs differ from query to query, so they are blanked on both sides. After that the comparison
    // does not depend on which query arrived first.
    first[0] = first[1] = second[0] = second[1] = 0;  // the IDs
    EXPECT_EQ(first, second);
    close(old_fd);
    close(new_fd);
}

// --- AAAA ---------------------------------------------------------------

struct AaaaCase {
    const char *what;
    Responder reply;
    // Empty with NO_DATA still means an entry, one whose address list is empty. The rows without
    // an entry are those with a sys_error and the NXDOMAIN one.
    std::vector<std::string> addresses;  // what the entry holds
    int h_error;
    int sys_error = 0;  // for no entry
};

std::vector<AaaaCase> aaaa_cases() {
    return {
        {"two AAAA records",
         built([](ReplyBuilder &b) { b.aaaa("2001:db8::1").aaaa("2001:db8::2"); }),
         {"2001:db8::1", "2001:db8::2"},
         0},
        {"owner written out",
         built([](ReplyBuilder &b) { b.aaaa("2001:db8::3", encode_name("A.b")); }),
         {"2001:db8::3"},
         0},
        {"A records in an AAAA answer yield nothing",
         built([](ReplyBuilder &b) { b.a("10.0.0.1"); }),
         {},
         NO_DATA},
        {"RDLENGTH 15 and 17 yield nothing",
         built([](ReplyBuilder &b) {
             // An IPv6 address is 16 bytes, so these are one short and one long. The good record
             // after them shows that the parser steps over each by its stated length and goes on.
             b.record(pointer(), kTypeAaaa, kClassIn, 60, Bytes(15, 1))
                 .record(pointer(), kTypeAaaa, kClassIn, 60, Bytes(17, 1))
                 .aaaa("2001:db8::4");
         }),
         {"2001:db8::4"},
         0},
        {"NXDOMAIN", with_rcode(kRcodeNxDomain), {}, HOST_NOT_FOUND},
        {"cut without a record",
         built([](ReplyBuilder &b) { b.flags(kTruncatedFlags); }),
         {},
         TRY_AGAIN,
         EMSGSIZE},
        {"cut reply datagram",
         [](const Bytes &query) {
             // Losing the last byte leaves the second address 15 of its 16 bytes, while the first
             // record is whole and is kept. Unlike the row above, this one does not set TC.
             Bytes out = ReplyBuilder().echo(query).aaaa("2001:db8::5").aaaa("2001:db8::6").build();
             out.resize(out.size() - 1);
             return out;
         },
         {"2001:db8::5"},
         0},
    };
}

class AaaaTest : public SendToTest, public testing::WithParamInterface<AaaaCase> {
  protected:
    void check(const std::function<Result(const dnsq_options &)> &lookup);
};

TEST_P(AaaaTest, ThePairFillsAnIpv6Entry) {
    check([this](const dnsq_options &o) { return run_pair("a.b", server(), &o); });
}

TEST_P(AaaaTest, TheBlockingLookupFillsItAlike) {
    check([this](const dnsq_options &o) { return run_blocking("a.b", server(), o); });
}

void AaaaTest::check(const std::function<Result(const dnsq_options &)> &lookup) {
    const AaaaCase &c = GetParam();
    // The same reply for any query, in contrast to the EDNS tests, where the order of the steps is
    // the point.
    server_->always({c.reply});
    const dnsq_options o = options(DNSQ_TYPE_AAAA);
    const Result r = lookup(o);
    const std::vector<Query> queries = server_->wait_for_queries(1, milliseconds(kWaitMs));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(qtype_of(queries[0].bytes), kTypeAaaa);
    EXPECT_EQ(r.h_error, c.h_error);
    // The rows part in three here: a local error with its errno, then a name that does not exist,
    // where errno is not compared, then everything with an entry. NO_DATA goes on to the last
    // group.
    if (c.sys_error != 0) {
        EXPECT_EQ(r.entry, nullptr);
        EXPECT_EQ(r.sys_error, c.sys_error);
        return;
    }
    if (c.h_error == HOST_NOT_FOUND) {
        EXPECT_EQ(r.entry, nullptr);
        return;
    }
    ASSERT_NE(r.entry, nullptr) << std::strerror(r.sys_error);
    EXPECT_EQ(r.entry->h_addrtype, AF_INET6);
    EXPECT_EQ(r.entry->h_length, 16);
    EXPECT_STREQ(r.entry->h_name, "a.b");
    // For the NO_DATA row this compares two empty lists, so the A record in the reply must not
    // have slipped in as an address.
    EXPECT_EQ(addresses_of(*r.entry), c.addresses);
}

INSTANTIATE_TEST_SUITE_P(Replies, AaaaTest, testing::ValuesIn(aaaa_cases()),
                         [](const testing::TestParamInfo<AaaaCase> &row) {
                             return param_name(row.param.what);
                         });

// --- IPv6 on loopback ---------------------------------------------------

// A server on [::1]:5353 of the test's own, one query at a time.
TEST_F(SendToTest, AnIpv6ServerAnswersAaaa) {
    const int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    dnsq_addr at = v6("::1", 5353);
    // Bound before the query is sent, or the datagram would meet a closed port. The length is that
    // of the IPv6 member, not of the whole address object.
    ASSERT_EQ(bind(s, &at.sa, sizeof at.sin6), 0) << std::strerror(errno);
    const dnsq_options o = options(DNSQ_TYPE_AAAA);
    dnsq_ctx ctx;
    const int fd = dnsq_query_send_to(&ctx, "a.b", &at, &o);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    Bytes query;
    sockaddr_in6 from;
    // One thread can play both sides because the datagram waits in the socket's buffer. The
    // wrapper is needed as a fatal failure inside a helper returns from the helper alone, and the
    // test would go on with an empty query.
    ASSERT_NO_FATAL_FAILURE(receive_query6(s, kWaitMs, query, from));
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&from.sin6_addr));
    EXPECT_EQ(qtype_of(query), kTypeAaaa);
    const Bytes reply = ReplyBuilder().echo(query).aaaa("2001:db8::53").build();
    ASSERT_EQ(
        sendto(s, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from),
        static_cast<ssize_t>(reply.size()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
    Entry entry(dnsq_query_receive(&ctx, fd));
    ASSERT_NE(entry, nullptr) << std::strerror(errno);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"2001:db8::53"});
    close(fd);
    close(s);
}

// A closed port on ::1: the ICMPv6 port unreachable ends the query at
// once, reported as POLLERR.
TEST_F(SendToTest, Icmpv6PortUnreachableEndsAtOnce) {
    const dnsq_addr closed = v6("::1", 5354);
    dnsq_ctx ctx;
    const int fd = dnsq_query_send_to(&ctx, "a.b", &closed, nullptr);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // POLLERR is reported whether asked for or not, so an event loop waiting for POLLIN wakes on
    // the error as well.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1) << "the error never came";
    EXPECT_NE(p.revents & POLLERR, 0);
    Entry entry(dnsq_query_receive(&ctx, fd));
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(errno, ECONNREFUSED) << std::strerror(errno);
    // The refusal concerns the server and says nothing about the name, hence TRY_AGAIN and not
    // HOST_NOT_FOUND.
    EXPECT_EQ(h_errno, TRY_AGAIN);
    close(fd);
}

// --- The socket as the options set it ------------------------------------

// qemu-user knows no SO_MARK and refuses it (ENOPROTOOPT): a limit of
// emulation, so the rows that set a mark skip there.
bool marks_unsupported_here() {
    const char *emulator = std::getenv("DNSQ_EMULATOR");
    // Unset and empty both count as running natively.
    return emulator != nullptr && emulator[0] != '\0';
}

TEST_F(SendToTest, MarkDeviceAndSourceAreOnTheSocket) {
    if (marks_unsupported_here()) GTEST_SKIP() << "under emulation: SO_MARK is not emulated";
    server_->always({answer({"10.0.0.1"})});
    dnsq_options o = options();
    o.mark = 0x200;
    o.device = "lo";
    o.source = v4("127.0.0.2");
    const dnsq_addr to = server();
    dnsq_ctx ctx;
    const int fd = dnsq_query_send_to(&ctx, "a.b", &to, &o);
    // Setting the mark takes CAP_NET_ADMIN or, on newer kernels, CAP_NET_RAW; without either the
    // send fails and the test stops here.
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::uint32_t mark = 0;
    socklen_t len = sizeof mark;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &len), 0);
    EXPECT_EQ(mark, 0x200u);
    char device[IFNAMSIZ] = {};
    // getsockopt wrote the size of the mark into len, so it has to be set again for the device's
    // buffer.
    len = sizeof device;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &len), 0);
    EXPECT_STREQ(device, "lo");
    const std::vector<Query> queries = server_->wait_for_queries(1, milliseconds(kWaitMs));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].from.sin_addr.s_addr, inet_addr("127.0.0.2"));
    EXPECT_NE(queries[0].from.sin_port, 0) << "the kernel's port";
    close(fd);
}

TEST_F(SendToTest, ASourceNotOfThisHostFails) {
    dnsq_options o = options();
    // An address reserved for documentation. It passes the checks on the options, being of the
    // server's family and without a port, and fails when the socket is to take it; the descriptor
    // opened by then must be closed again.
    o.source = v4("192.0.2.1");
    const std::set<int> before = open_fds();
    const dnsq_addr to = server();
    dnsq_ctx ctx;
    EXPECT_EQ(dnsq_query_send_to(&ctx, "a.b", &to, &o), -1);
    EXPECT_EQ(errno, EADDRNOTAVAIL) << std::strerror(errno);
    EXPECT_EQ(h_errno, NETDB_INTERNAL);
    EXPECT_EQ(open_fds(), before);
    EXPECT_TRUE(server_->queries().empty());
}

// Drops CAP_NET_ADMIN, and CAP_NET_RAW (which lets a mark be set too
// since Linux 5.17), from the calling thread's effective set.
bool drop_net_admin() {
    // Version 3 has 64 capability bits in two 32-bit halves, hence the array of two below. Pid 0
    // means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_NET_ADMIN, CAP_NET_RAW})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// Without CAP_NET_ADMIN or CAP_NET_RAW (in a child, so the test keeps its own) a mark
// fails with EPERM, and nothing is sent; the same query without a mark goes.
TEST_F(SendToTest, AMarkWithoutCapNetAdminIsEperm) {
    if (marks_unsupported_here()) GTEST_SKIP() << "under emulation: SO_MARK is not emulated";
    server_->always({answer({"10.0.0.1"})});
    const dnsq_addr to = server();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through exit codes, since expectations recorded in it would not reach
        // the parent's gtest. _exit skips the exit handlers and static destructors inherited from
        // the parent.
        if (!drop_net_admin()) _exit(10);
        dnsq_options o = options();
        o.mark = 0x200;
        dnsq_ctx ctx;
        if (dnsq_query_send_to(&ctx, "a.b", &to, &o) != -1) _exit(11);
        if (errno != EPERM) _exit(12);
        if (h_errno != NETDB_INTERNAL) _exit(13);
        o.mark = 0;
        // Another name than the marked query's, so the server's record shows which of the two
        // arrived. It also proves that the first failure was due to the mark and not to the lost
        // capabilities as such.
        if (dnsq_query_send_to(&ctx, "c.d", &to, &o) < 0) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has meaning only if the child ended normally; one killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: capset failed, 11: sent, 12: errno, 13: h_errno, "
                                         "14: the unmarked query failed";
    const std::vector<Query> queries = server_->wait_for_queries(1, milliseconds(kWaitMs));
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(query_name(queries[0].bytes), "c.d") << "only the unmarked query went";
}

}  // namespace
}  // namespace dnsq::test
