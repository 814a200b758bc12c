// What the transaction makes of the datagrams that come back, in one table,
// run twice: through the blocking transaction, and through the query pair
// in an event loop of one query whose timer is the row's timeout:
// a scripted server in the sandbox answers the query for a.b, and a row
// says by what it decides (source, ID, flags, length, the wait) and what
// the lookup gives. Some rows send a datagram that is not the reply first:
// it is dropped (by the kernel when it comes from another source) and the
// wait goes on; the first datagram with the query's ID, its question (when
// it carries one) and QR set decides.
// A row ends in no result, with h_errno and errno saying why, or in exactly
// the addresses of the pointer-form A records lying wholly inside the
// datagram and its first 1472 bytes. How owner names are read is the answer
// walk's table (codec_answer_walk_test.cc). Linked with the socket seams
// (support/socket_seams.h) to count sockets and sends, and to hold a reply
// ready for the rows that don't wait.
#include <gtest/gtest.h>
#include <netdb.h>
#include <time.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/outcomes.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"
#include "support/socket_seams.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;

// The wait of the rows where nothing that counts comes back: it runs out.
constexpr std::int32_t kShortWait = kSecond / 4;
constexpr std::size_t kAnswersStart = 12 + 9;  // header and the question of a.b
constexpr std::size_t kARecordSize = 16;       // pointer owner, fixed fields, address
constexpr std::size_t kFixedFieldsSize = 10;

struct Outcome {
    std::optional<std::vector<std::string>> addresses;  // nullopt: no result
    int h_error = 0;
    int sys_error = 0;  // errno, for no result; it stays as it was otherwise
};

Outcome answered(std::vector<std::string> addresses) {
    const int h_error = addresses.empty() ? NO_DATA : 0;
    return {std::move(addresses), h_error, 0};
}
Outcome timed_out() {
    return {std::nullopt, TRY_AGAIN, ETIMEDOUT};
}
// A cut reply that gave no address: the answer was too large for UDP.
Outcome too_large() {
    return {std::nullopt, TRY_AGAIN, EMSGSIZE};
}
Outcome refused_by_rcode(unsigned rcode) {
    return {std::nullopt, h_errno_of_rcode(rcode), 0};
}

// A datagram sent to the lookup's port before the server's own reply.
struct Junk {
    Responder datagram;  // empty: none
    const char *from = "127.0.0.1";
    std::uint16_t port = 53;  // 0: a port the system picks
};

struct ReplyCase {
    // Not an aggregate: GCC 12 at -O2 takes the std::function members of the
    // table's temporaries for uninitialized (-Wmaybe-uninitialized).
    ReplyCase(std::string name, Step reply, Outcome outcome, std::int32_t timeout = kSecond,
              Junk before = {}, bool held = false)
        : id(std::move(name)),
          step(std::move(reply)),
          expected(std::move(outcome)),
          timeout_us(timeout),
          junk(std::move(before)),
          hold_reply(held) {}

    std::string id;
    Step step;  // the server's own reply, or silence
    Outcome expected;
    std::int32_t timeout_us;
    Junk junk;
    bool hold_reply;  // the reply is waiting before the wait begins
};

void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.id;
}

using Build = std::function<void(ReplyBuilder &)>;

// The query's own ID and question, then whatever `build` adds.
Responder reply(Build build) {
    return [build = std::move(build)](const Bytes &query) {
        ReplyBuilder b;
        b.echo(query);
        build(b);
        return b.build();
    };
}

// The datagram of `full`, cut to its first `size` bytes.
Responder first_bytes(Responder full, std::size_t size) {
    return [full = std::move(full), size](const Bytes &query) {
        Bytes out = full(query);
        out.resize(size);
        return out;
    };
}

Responder with_id_moved(Responder full, std::function<std::uint16_t(std::uint16_t)> move) {
    return [full = std::move(full), move = std::move(move)](const Bytes &query) {
        Bytes out = full(query);
        const std::uint16_t id = move(query_id(query));
        out[0] = static_cast<unsigned char>(id >> 8);
        out[1] = static_cast<unsigned char>(id);
        return out;
    };
}

// A reply with the query's ID to the question for `name`: the reply to
// another query whose ID happens to be the same.
Responder asking(const char *name, std::vector<std::string> addresses, std::uint16_t type = kTypeA,
                 std::uint16_t klass = kClassIn) {
    return [=](const Bytes &query) {
        ReplyBuilder b;
        b.id(query_id(query)).question(name, type, klass);
        for (const std::string &address : addresses) b.a(address);
        return b.build();
    };
}

// A NOERROR reply that counts no question, with an A record where the
// answers of a reply to a.b would begin (behind a question of 9 bytes).
Responder no_question_answer(const char *address) {
    return [=](const Bytes &query) {
        ReplyBuilder b;
        b.id(query_id(query)).raw(Bytes(9, 0xEE)).a(address);
        return b.build();
    };
}

// Labels of 63 letters back to back: not a single zero byte after the ID,
// and no question counted: no reply, whatever the walk would make of it.
Responder no_zero_byte(std::size_t size) {
    return [size](const Bytes &query) {
        Bytes out = {0, 0, 0x81, 0x80, 0, 0, 1, 1, 1, 1, 1, 1};
        while (out.size() < size) out.push_back(out.size() % 64 == 0 ? 0x3F : 'a');
        return with_query_id(out)(query);
    };
}

// An A record whose address ends at byte 1472, then one past it, in a
// datagram longer than the packet area.
Bytes oversized_reply(const Bytes &query) {
    ReplyBuilder b;
    b.echo(query).record(pointer(), 99, kClassIn, 0, Bytes(1472 - 16 - 21 - 12, 0xEE));
    return b.a("10.0.0.1").a("10.0.0.2").pad_to(2000).build();
}

std::string address_number(std::size_t i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// A datagram far over the packet area, A records all the way: only those
// ending within its first 1472 bytes count.
ReplyCase records_beyond_the_packet_area() {
    const std::size_t records = (65000 - kAnswersStart) / kARecordSize;
    std::vector<std::string> all;
    std::vector<std::string> inside;
    for (std::size_t i = 0; i < records; ++i) {
        all.push_back(address_number(i));
        if (kAnswersStart + (i + 1) * kARecordSize <= DNSQ_PACKET_SIZE) inside.push_back(all[i]);
    }
    return {"a_records_over_65000_bytes", {answer(all)}, answered(inside)};
}

std::vector<ReplyCase> reply_cases() {
    const std::vector<std::string> none;
    const std::vector<std::string> first = {"10.0.0.1"};
    const std::vector<std::string> second = {"10.0.0.2"};
    const std::vector<std::string> both = {"10.0.0.1", "10.0.0.2"};
    const std::vector<std::string> three = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    const Responder a1 = answer(first);
    const Responder two = answer(both);
    const Responder forged = answer({"10.6.6.6"});
    // The true reply a little later than the junk, so that the junk is read
    // first and the wait has to go on.
    const Step a1_later = {a1, milliseconds(50)};
    const auto flip_low_bit = [](std::uint16_t id) { return static_cast<std::uint16_t>(id ^ 1); };

    std::vector<ReplyCase> cases = {
        // Source: the socket is connected, so the kernel never delivers a
        // datagram from another address or port.
        {"reply_from_another_port_alone",
         {a1, milliseconds(0), Step::Source::kOtherPort},
         timed_out(),
         kShortWait},
        {"reply_from_another_address_alone",
         {a1, milliseconds(0), Step::Source::kOtherAddress},
         timed_out(),
         kShortWait},
        {"another_port_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {forged, "127.0.0.1", 0}},
        {"another_address_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {forged, "127.0.0.9", 53}},

        // ID: another one is no reply to this query.
        {"wrong_id_back_to_back_with_true_reply",
         {a1, milliseconds(0), Step::Source::kListening, true},
         answered(first)},
        {"wrong_id_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {with_id_moved(forged, flip_low_bit)}},
        {"wrong_id_plus_one_alone",
         {with_id_moved(a1, [](std::uint16_t id) { return static_cast<std::uint16_t>(id + 1); })},
         timed_out(),
         kShortWait},
        {"wrong_id_minus_one_alone",
         {with_id_moved(a1, [](std::uint16_t id) { return static_cast<std::uint16_t>(id - 1); })},
         timed_out(),
         kShortWait},
        {"wrong_id_top_bit_alone",
         {with_id_moved(a1,
                        [](std::uint16_t id) { return static_cast<std::uint16_t>(id ^ 0x8000); })},
         timed_out(),
         kShortWait},

        // Question: a reply that carries one must carry the query's, in
        // any ASCII case; the reply to another query that has the same ID
        // is no reply to this one. A reply without a question (as some
        // servers send an error) decides only by an error RCODE that says
        // nothing of a name (the rcode_ rows below); NOERROR or NXDOMAIN
        // without one is no reply: its answers would be read where it never
        // said a question stood.
        {"question_of_another_name_alone", {asking("c.d", first)}, timed_out(), kShortWait},
        {"question_of_another_name_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {asking("c.d", {"10.6.6.6"})}},
        {"question_of_another_type_alone", {asking("a.b", first, 28)}, timed_out(), kShortWait},
        {"question_of_another_class_alone",
         {asking("a.b", first, kTypeA, 3)},
         timed_out(),
         kShortWait},
        {"question_of_a_longer_name_alone", {asking("a.bc", first)}, timed_out(), kShortWait},
        {"question_in_upper_case", {asking("A.B", first)}, answered(first)},
        {"no_question_nxdomain_alone",
         {with_query_id({0, 0, 0x81, 0x83, 0, 0, 0, 0, 0, 0, 0, 0})},
         timed_out(),
         kShortWait},
        {"no_question_answer_behind_question_length_alone",
         {no_question_answer("10.6.6.6")},
         timed_out(),
         kShortWait},
        {"no_question_answer_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {no_question_answer("10.6.6.6")}},
        {"no_question_nxdomain_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {with_query_id({0, 0, 0x81, 0x83, 0, 0, 0, 0, 0, 0, 0, 0})}},
        {"cut_in_question", {first_bytes(two, kAnswersStart - 3)}, timed_out(), kShortWait},
        {"header_alone_of_two_answers", {first_bytes(two, 12)}, timed_out(), kShortWait},

        // Flags: QR clear is no reply; of the rest only RCODE counts, and
        // the first reply decides whatever its RCODE.
        {"qr_clear_alone", {answer(first, 0x0180)}, timed_out(), kShortWait},
        {"qr_clear_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {answer({"10.6.6.6"}, 0x0180)}},
        // TC: the addresses of a cut reply count (the list may be short);
        // a cut reply without one is no answer, and the RCODE still
        // decides before anything else.
        {"tc_set_still_read", {answer(first, kTruncatedFlags)}, answered(first)},
        {"tc_three_records", {answer(three, kTruncatedFlags)}, answered(three)},
        {"tc_no_record", {answer(none, kTruncatedFlags)}, too_large()},
        {"tc_question_only",
         {reply([](ReplyBuilder &b) { b.flags(kTruncatedFlags); })},
         too_large()},
        {"tc_header_only",
         {with_query_id({0, 0, 0x83, 0x80, 0, 0, 0, 0, 0, 0, 0, 0})},
         timed_out(),
         kShortWait},
        {"tc_record_cut_in_rdata",
         {first_bytes(answer(first, kTruncatedFlags), kAnswersStart + kARecordSize - 1)},
         too_large()},
        {"tc_nxdomain", {answer(none, kTruncatedFlags | 3)}, refused_by_rcode(3)},
        {"tc_servfail", {answer(none, kTruncatedFlags | 2)}, refused_by_rcode(2)},
        {"tc_refused_with_records", {answer(first, kTruncatedFlags | 5)}, refused_by_rcode(5)},
        {"every_other_flag_set", {answer(first, 0xFFF0)}, answered(first)},
        {"nxdomain_before_true_reply_decides",
         a1_later,
         refused_by_rcode(3),
         kSecond,
         {answer({}, 0x8183)}},

        // Length: shorter than a header is no reply; past the header, what
        // the datagram carries bounds every read.
        {"empty_alone", {fixed({})}, timed_out(), kShortWait},
        {"one_byte_alone", {fixed({0x81})}, timed_out(), kShortWait},
        {"shorter_than_header_alone",
         {with_query_id({0, 0, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0})},
         timed_out(),
         kShortWait},
        {"empty_before_true_reply", a1_later, answered(first), kSecond, {fixed({})}},
        {"one_byte_before_true_reply", a1_later, answered(first), kSecond, {fixed({0x81})}},
        {"shorter_than_header_before_true_reply",
         a1_later,
         answered(first),
         kSecond,
         {[](const Bytes &q) { return Bytes(q.begin(), q.begin() + 4); }}},
        {"answer", {two}, answered(both)},
        {"no_a_record", {answer({})}, answered(none)},
        {"header_only",
         {with_query_id({0, 0, 0x81, 0x80, 0, 0, 0, 0, 0, 0, 0, 0})},
         timed_out(),
         kShortWait},
        {"question_only", {reply([](ReplyBuilder &) {})}, answered(none)},
        {"cut_in_first_rdata",
         {first_bytes(two, kAnswersStart + kARecordSize - 1)},
         answered(none)},
        {"cut_in_second_owner",
         {first_bytes(two, kAnswersStart + kARecordSize + 1)},
         answered(first)},
        {"cut_in_second_fixed_fields",
         {first_bytes(two, kAnswersStart + kARecordSize + 2 + kFixedFieldsSize / 2)},
         answered(first)},
        {"cut_in_second_rdata",
         {first_bytes(two, kAnswersStart + 2 * kARecordSize - 2)},
         answered(first)},
        {"owner_labels_run_past_datagram",
         {reply([](ReplyBuilder &b) {
             b.a("10.0.0.1").raw({0x3F, 'a', 'a', 'a'}).ancount(3);
         })},
         answered(first)},
        {"ancount_65535_over_two_records",
         {reply([](ReplyBuilder &b) { b.ancount(0xFFFF).a("10.0.0.1").a("10.0.0.2"); })},
         answered(both)},
        {"rdlength_65535",
         {reply([](ReplyBuilder &b) {
             b.a("10.0.0.1").record(pointer(), kTypeA, kClassIn, 60, {10, 0, 0, 2}, 0xFFFF);
         })},
         answered(first)},
        {"rdlength_3",
         {reply([](ReplyBuilder &b) {
             b.record(pointer(), kTypeA, kClassIn, 60, {10, 0, 0}).a("10.0.0.2");
         })},
         answered(second)},
        {"no_zero_byte", {no_zero_byte(300)}, timed_out(), kShortWait},
        {"no_zero_byte_past_packet_area", {no_zero_byte(3000)}, timed_out(), kShortWait},
        {"datagram_over_1472_read_as_first_1472", {oversized_reply}, answered(first)},
        records_beyond_the_packet_area(),

        // The wait: for the time given, none when it is 0 or negative (only
        // a reply already waiting is read).
        {"silent", {}, timed_out(), kSecond / 5},
        {"delay_within_limit", {a1, milliseconds(100)}, answered(first), 3 * kSecond},
        {"delay_beyond_limit", {a1, milliseconds(600)}, timed_out(), kSecond / 10},
        {"timeout_0_nothing_waiting", {a1, milliseconds(300)}, timed_out(), 0},
        {"timeout_0_reply_waiting", {a1}, answered(first), 0, {}, true},
        {"negative_timeout_nothing_waiting", {a1, milliseconds(300)}, timed_out(), -1},
        {"negative_timeout_reply_waiting", {a1}, answered(first), -1, {}, true},
        {"most_negative_timeout_reply_waiting", {a1}, answered(first), INT32_MIN, {}, true},
        // Without a wait, all that is waiting is read, the bad ones dropped.
        {"timeout_0_wrong_id_and_reply_waiting",
         {a1, milliseconds(0), Step::Source::kListening, true},
         answered(first),
         0,
         {},
         true},
        {"negative_timeout_wrong_id_and_reply_waiting",
         {a1, milliseconds(0), Step::Source::kListening, true},
         answered(first),
         -1,
         {},
         true},
    };
    for (unsigned rcode = 1; rcode <= 15; ++rcode) {
        cases.push_back({"rcode_" + std::to_string(rcode),
                         {answer(first, rcode_flags(rcode))},
                         refused_by_rcode(rcode)});
        if (rcode == 3) continue;  // NXDOMAIN without a question: no reply (above)
        cases.push_back({"rcode_" + std::to_string(rcode) + "_without_question",
                         {with_query_id({0, 0, 0x81, static_cast<unsigned char>(0x80 | rcode), 0, 0,
                                         0, 0, 0, 0, 0, 0})},
                         refused_by_rcode(rcode)});
    }
    return cases;
}

class ReplyTest : public ScriptedServerTest, public testing::WithParamInterface<ReplyCase> {
  protected:
    void check(const std::function<hostent *(in_addr_t, std::int32_t)> &lookup);
};

// One row, made by `lookup` (the transaction, or the pair in a loop).
void ReplyTest::check(const std::function<hostent *(in_addr_t, std::int32_t)> &lookup) {
    const ReplyCase &c = GetParam();
    ScriptedServer::Options options;
    if (c.junk.datagram) {
        const int fd = close_after_server(udp_socket_at(c.junk.from, c.junk.port));
        ASSERT_GE(fd, 0);
        // The server's thread sends it before it handles the query.
        options.on_query = [fd, junk = c.junk.datagram](const Query &q) {
            const Bytes datagram = junk(q.bytes);
            sendto(fd, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr *>(&q.from), sizeof q.from);
        };
    }
    ASSERT_TRUE(restart_server(options));
    server_->always(c.step);

    const std::set<int> before = open_fds();
    Entry entry;
    int h_error = 0;
    int sys_error = 0;
    {
        SocketSeams seams(c.hold_reply);
        h_errno = kHerrnoSentinel;
        errno = kErrnoSentinel;
        entry.reset(lookup(server_->address(), c.timeout_us));
        h_error = h_errno;
        sys_error = errno;
        EXPECT_EQ(seams.sockets.size(), 1u);
        EXPECT_EQ(seams.sends, 1);
    }
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(server_->wait_for_queries(1, milliseconds(1000)).size(), 1u);
    EXPECT_EQ(h_error, c.expected.h_error);
    if (!c.expected.addresses) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(sys_error, c.expected.sys_error);
        return;
    }
    EXPECT_EQ(sys_error, kErrnoSentinel);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->h_name, "a.b");
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    EXPECT_EQ(addresses_of(*entry), *c.expected.addresses);
}

TEST_P(ReplyTest, DecidesAndLeavesNothingOpen) {
    check([](in_addr_t server, std::int32_t timeout_us) {
        return dnsq_get_hostent_by_name_with_timeout("a.b", server, timeout_us, nullptr);
    });
}

// The query pair in an event loop of one query, with the row's timeout as
// its timer: the same outcome for the same datagrams. Running out of time
// is the loop's to tell; it tells it as the transaction does.
TEST_P(ReplyTest, ThePairDecidesAlike) {
    check([](in_addr_t server, std::int32_t timeout_us) -> hostent * {
        const int callers_errno = errno;
        dnsq_ctx ctx;
        const int fd = dnsq_query_send(&ctx, "a.b", server, nullptr);
        if (fd < 0) return nullptr;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(std::max(timeout_us, 0));
        hostent *entry = nullptr;
        for (bool last = timeout_us < 0;;) {
            if (!last) {
                const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                           std::chrono::steady_clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                const timespec limit{static_cast<time_t>(ns / 1000000000),
                                     static_cast<long>(ns % 1000000000)};
                pollfd p{fd, POLLIN, 0};
                if (ppoll(&p, 1, &limit, nullptr) == 0) break;
                last = ns == 0;
            }
            errno = callers_errno;  // a receive that decides for an entry leaves it alone
            entry = dnsq_query_receive(&ctx, fd);
            if (entry != nullptr || errno != EAGAIN) {
                const int h_error = h_errno;
                const int sys_error = errno;
                close(fd);
                h_errno = h_error;
                errno = sys_error;
                return entry;
            }
            if (last) break;
        }
        close(fd);
        h_errno = TRY_AGAIN;
        errno = ETIMEDOUT;
        return nullptr;
    });
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ReplyTest, testing::ValuesIn(reply_cases()),
                         [](const testing::TestParamInfo<ReplyCase> &param) {
                             return param.param.id;
                         });

}  // namespace
}  // namespace dnsq::test
