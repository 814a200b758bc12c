// The question encoder, through the exported C entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "dnsq.h"
#include "support/dns_builder.h"

namespace dnsq::test {
namespace {

constexpr unsigned char kCanary = 0xAA;
// Room past the question buffer, to catch a write beyond its 259 bytes.
constexpr std::size_t kGuardedSize = DNSQ_QUESTION_SIZE + 41;

// The question of a well-formed name, built independently of the encoder.
Bytes question_of(const std::string &name) {
    Bytes q = encode_name(name);
    q.insert(q.end(), {0x00, 0x01, 0x00, 0x01});
    return q;
}

std::string labels(std::initializer_list<std::size_t> sizes) {
    std::string name;
    char c = 'a';
    for (std::size_t size : sizes) {
        if (!name.empty()) name += '.';
        name.append(size, c++);
    }
    return name;
}

struct EncodeCase {
    const char *id;
    std::optional<std::string> name;  // nullopt: a null pointer
    Bytes expected;                   // empty: refused with 0
};

void PrintTo(const EncodeCase &c, std::ostream *os) {
    *os << c.id;
}

std::vector<EncodeCase> encode_cases() {
    const std::string n253 = labels({63, 63, 63, 61});
    const std::string n254 = labels({63, 63, 63, 62});
    return {
        {"one_label", "a", {0x01, 0x61, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"two_labels", "a.b", {0x01, 0x61, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"slash_ends_the_name", "ab/c.d", {0x02, 0x61, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"no_case_folding", "A.b", {0x01, 0x41, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"bytes_from_0x80_copied",
         "\x80\xff.b",
         {0x02, 0x80, 0xFF, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"backslash_is_no_escape",
         "a\\.b",
         {0x02, 0x61, 0x5C, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01}},
        {"label_of_63_characters", std::string(63, 'x'), question_of(std::string(63, 'x'))},
        {"max_253_in_labels_63_63_63_61", n253, question_of(n253)},
        {"max_253_then_slash_and_long_tail", n253 + "/" + std::string(1000, 'z'),
         question_of(n253)},
        {"final_dot_is_dropped", "a.b.", question_of("a.b")},
        {"final_dot_before_slash_is_dropped", "a.b./x", question_of("a.b")},
        {"final_dot_after_253", n253 + ".", question_of(n253)},
        {"single_label_then_slash", "a/", question_of("a")},
        {"null_name", std::nullopt, {}},
        {"empty_name", "", {}},
        {"over_253", n254, {}},
        {"over_253_even_with_final_dot", n254 + ".", {}},
        {"over_253_before_slash", n254 + "/x", {}},
        {"leading_dot", ".a", {}},
        {"leading_slash", "/a", {}},
        {"two_dots_in_a_row", "a..b", {}},
        {"two_final_dots", "a.b..", {}},
        {"dot_alone", ".", {}},
        {"two_dots_alone", "..", {}},
        {"dot_then_slash", "./a", {}},
        // A length byte holds at most 63; 64 would go out as 0x40, a
        // reserved label type.
        {"label_of_64_characters", std::string(64, 'x'), {}},
        {"label_of_64_between_others", "a." + std::string(64, 'x') + ".b", {}},
        {"last_label_of_64", "a." + std::string(64, 'x'), {}},
        {"253_in_one_label", std::string(253, 'y'), {}},
    };
}

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheQuestionAndNothingElse) {
    const EncodeCase &c = GetParam();
    unsigned char buffer[kGuardedSize];
    std::memset(buffer, kCanary, sizeof buffer);

    const int16_t len = construct_query_field(c.name ? c.name->c_str() : nullptr, buffer);

    ASSERT_EQ(len, static_cast<int16_t>(c.expected.size()));
    const auto written = static_cast<std::size_t>(len);
    EXPECT_EQ(Bytes(buffer, buffer + written), c.expected);
    // A refused name leaves the whole buffer as it was; an accepted one
    // writes its question and not one byte more.
    for (std::size_t i = written; i < kGuardedSize; ++i)
        ASSERT_EQ(buffer[i], kCanary) << "byte " << i << " written";
}

INSTANTIATE_TEST_SUITE_P(Names, EncodeTest, testing::ValuesIn(encode_cases()),
                         [](const testing::TestParamInfo<EncodeCase> &param) {
                             return std::string(param.param.id);
                         });

// The longest question fills a buffer of exactly 259 bytes: a heap block of
// that size lets a memory checker see any write past it.
TEST(EncodeLimits, LongestQuestionFillsAnExactBuffer) {
    const std::string name = labels({63, 63, 63, 61});
    ASSERT_EQ(name.size(), 253u);
    auto buffer = std::make_unique<unsigned char[]>(DNSQ_QUESTION_SIZE);
    ASSERT_EQ(construct_query_field(name.c_str(), buffer.get()), DNSQ_QUESTION_SIZE);
    EXPECT_EQ(buffer[0], 63);
    EXPECT_EQ(buffer[64], 63);
    EXPECT_EQ(buffer[128], 63);
    EXPECT_EQ(buffer[192], 61);
    EXPECT_EQ(Bytes(buffer.get() + 254, buffer.get() + DNSQ_QUESTION_SIZE),
              (Bytes{0x00, 0x00, 0x01, 0x00, 0x01}));
}

TEST(EncodeLimits, NullBufferIsRefused) {
    EXPECT_EQ(construct_query_field("a.b", nullptr), 0);
}

}  // namespace
}  // namespace dnsq::test
