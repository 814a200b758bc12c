// EDNS0 in the codec: the OPT record and the header a query carries, the
// question of each type, and what a reply's OPT record says.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "codec/header.h"
#include "codec/opt.h"
#include "codec/question.h"
#include "codec/records.h"
#include "dnsq.h"
#include "support/dns_builder.h"

namespace dnsq::test {
namespace {

// Checks EDNS0 from both sides: the exact bytes the codec writes for a query, and what it reads
// back from a reply. The writing tests compare the OPT record, the header and the question with
// literal byte strings. The reading side is a table: opt_cases() builds replies, some of them
// misplaced, miscounted or cut short, and ReplyOptTest hands each to codec::reply_opt and compares
// the two fields it returns.
constexpr int kQuestionLenAB = 9;

TEST(QueryWithOpt, OptRecordBytes) {
    // One byte longer than the record: the last byte must still hold 0xAA afterwards, which shows
    // that write_opt stopped in time.
    unsigned char out[codec::kOptSize + 1];
    std::memset(out, 0xAA, sizeof out);
    codec::write_opt(std::span<unsigned char, codec::kOptSize>(out, codec::kOptSize));
    // Root, TYPE 41, CLASS 1232, TTL 0 (extended RCODE, version, DO clear),
    // RDLENGTH 0.
    EXPECT_EQ(Bytes(out, out + codec::kOptSize),
              (Bytes{0x00, 0x00, 0x29, 0x04, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(out[codec::kOptSize], 0xAA);
}

TEST(QueryWithOpt, HeaderCountsTheAdditionalRecord) {
    // 0x0102 has a different non-zero value in each byte of ARCOUNT, so a lost high byte shows,
    // which 0 and 1 could not reveal.
    for (const auto &[arcount, expected] :
         {std::pair{0, Bytes{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00}},
          std::pair{1, Bytes{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x01}},
          std::pair{0x0102, Bytes{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x01, 0x02}}}) {
        unsigned char header[codec::kHeaderSize];
        // No expected header contains 0xFF, so a byte the writer leaves unset makes the comparison
        // fail.
        std::memset(header, 0xFF, sizeof header);
        codec::write_query_header(std::span<unsigned char, codec::kHeaderSize>(header), 0x1234,
                                  static_cast<std::uint16_t>(arcount));
        EXPECT_EQ(Bytes(header, header + sizeof header), expected) << arcount;
    }
}

TEST(QuestionOfType, AaaaAndAEndInTheirType) {
    // The tail is type, then class, both big-endian: 0x001C is 28, AAAA, and 0x0001 is class IN.
    for (const auto &[qtype, tail] : {std::pair{codec::kTypeA, Bytes{0x00, 0x01, 0x00, 0x01}},
                                      std::pair{codec::kTypeAaaa, Bytes{0x00, 0x1C, 0x00, 0x01}}}) {
        unsigned char q[DNSQ_QUESTION_SIZE] = {};
        const std::size_t len = codec::encode_question(
            "a.b", qtype, std::span<unsigned char, DNSQ_QUESTION_SIZE>(q, DNSQ_QUESTION_SIZE));
        Bytes expected = {0x01, 'a', 0x01, 'b', 0x00};
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(Bytes(q, q + len), expected) << qtype;
    }
}

struct OptCase {
    std::string id;
    Bytes reply;
    bool present;
    // The full code: the OPT's extended byte shifted left by four, joined with the header's four
    // bits. 0xFF with 5 gives 0xFF5, and 1 with 1 gives 17. When no OPT counts, the header's bits
    // stand alone.
    int rcode;
    // For "a.b", 5 bytes of name and 4 of type and class. The no_question case keeps this 9
    // although its reply holds no question, so the reader can't skip that length blindly.
    int question_len = kQuestionLenAB;
};

// googletest finds this by argument-dependent lookup and prints the id instead of a dump of the
// object's bytes.
void PrintTo(const OptCase &c, std::ostream *os) {
    *os << c.id;
}

ReplyBuilder reply_to_ab(std::uint16_t flags = kAnswerFlags) {
    ReplyBuilder b;
    b.id(3).flags(flags).question("a.b");
    return b;
}

// The size must not exceed the reply's: resize would then append zero bytes instead of cutting.
Bytes cut(Bytes reply, std::size_t size) {
    reply.resize(size);
    return reply;
}

std::vector<OptCase> opt_cases() {
    // A lone record's bytes: built as a reply without a question, then stripped of the 12-byte
    // header.
    const Bytes ns_record = [] {
        ReplyBuilder b;
        b.record(pointer(), 2, kClassIn, 60, encode_name("ns.b"));
        Bytes all = b.build();
        return Bytes(all.begin() + 12, all.end());
    }();
    // Records start at 12 + 9 = 21, so a cut at 12 + 9 + 10 leaves ten of the OPT's eleven bytes.
    // A TTL of 1u << 24 is extended RCODE 1: an OPT wrongly accepted would show as rcode 16 as
    // well as present.
    return {
        {"none", reply_to_ab().a("10.0.0.1").build(), false, 0},
        {"none_with_rcode", reply_to_ab(rcode_flags(2)).build(), false, 2},
        {"behind_answers_and_authority",
         reply_to_ab()
             .a("10.0.0.1")
             .a("10.0.0.2")
             .in(Section::kAuthority)
             .record(pointer(), 2, kClassIn, 60, encode_name("ns.b"))
             .in(Section::kAdditional)
             .a("10.0.0.3", encode_name("ns.b"))
             .opt()
             .build(),
         true, 0},
        {"badvers", reply_to_ab().in(Section::kAdditional).opt(1).build(), true,
         codec::kRcodeBadVersion},
        {"formerr_with_opt", reply_to_ab(rcode_flags(1)).in(Section::kAdditional).opt().build(),
         true, 1},
        {"extended_above_header_rcode",
         reply_to_ab(rcode_flags(5)).in(Section::kAdditional).opt(0xFF).build(), true, 0xFF5},
        {"other_version_and_payload", reply_to_ab().in(Section::kAdditional).opt(0, 512, 1).build(),
         true, 0},
        // Only an OPT of the additional section counts, and only with the
        // root as owner.
        {"opt_in_answers", reply_to_ab().record({0}, kTypeOpt, 1232, 1u << 24, {}).build(), false,
         0},
        {"opt_in_authority",
         reply_to_ab().in(Section::kAuthority).record({0}, kTypeOpt, 1232, 1u << 24, {}).build(),
         false, 0},
        {"opt_owner_not_root",
         reply_to_ab()
             .in(Section::kAdditional)
             .record(pointer(), kTypeOpt, 1232, 1u << 24, {})
             .build(),
         false, 0},
        {"opt_uncounted",
         [] {
             Bytes r = reply_to_ab().in(Section::kAdditional).opt(1).build();
             // The record's bytes stay in place, so only the count tells the reader to ignore
             // them. With one additional record the high byte, r[10], is already 0.
             r[11] = 0;  // ARCOUNT 0
             return r;
         }(),
         false, 0},
        // A reply without a question is read from behind its header.
        {"no_question",
         ReplyBuilder().id(3).flags(rcode_flags(1)).in(Section::kAdditional).opt(1).build(), true,
         17},
        // What can't be read ends the search.
        {"cut_in_opt", cut(reply_to_ab().in(Section::kAdditional).opt(1).build(), 12 + 9 + 10),
         false, 0},
        {"cut_in_authority",
         cut(reply_to_ab()
                 .in(Section::kAuthority)
                 .raw(ns_record)
                 .in(Section::kAdditional)
                 .opt(1)
                 .build(),
             12 + 9 + 5),
         false, 0},
        {"answer_rdlength_past_datagram",
         reply_to_ab()
             .record(pointer(), kTypeA, kClassIn, 60, {10, 0, 0, 1}, 0x100)
             .in(Section::kAdditional)
             .opt(1)
             .build(),
         false, 0},
        {"header_alone", cut(reply_to_ab().in(Section::kAdditional).opt(1).build(), 12), false, 0},
        {"negative_question_length", reply_to_ab().in(Section::kAdditional).opt(1).build(), false,
         0, -1},
    };
}

class ReplyOptTest : public testing::TestWithParam<OptCase> {};

TEST_P(ReplyOptTest, FindsTheOptAndItsRcode) {
    const OptCase &c = GetParam();
    // An exact heap copy: a read past the datagram is a memory error.
    const auto copy = std::make_unique<unsigned char[]>(c.reply.size());
    std::memcpy(copy.get(), c.reply.data(), c.reply.size());
    const codec::ReplyOpt got = codec::reply_opt({copy.get(), c.reply.size()}, c.question_len);
    EXPECT_EQ(got.present, c.present);
    // Compared for absent OPTs too, since the header's code must survive a failed search.
    EXPECT_EQ(got.rcode, c.rcode);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyOptTest, testing::ValuesIn(opt_cases()),
                         [](const testing::TestParamInfo<OptCase> &param) {
                             // Ids become part of the test names, so each must be unique and hold
                             // only letters, digits and underscores.
                             return param.param.id;
                         });

}  // namespace
}  // namespace dnsq::test
