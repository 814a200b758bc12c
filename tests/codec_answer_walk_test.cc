// The answer walk over hand-built replies. Every reply sits in a heap block of
// exactly the packet area's size, so a memory checker sees any read past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/answer_walk.h"
#include "codec/records.h"
#include "hostent/hostent_internal.h"
#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"

namespace dnsq::test {
namespace {

constexpr int kQuestionLenAB = 9;  // the question of "a.b"

// A whole packet area, as the public walk takes it: the reply from byte 0 on,
// zero after it. Bytes beyond the area's 1472 are dropped.
class PacketArea {
  public:
    explicit PacketArea(const Bytes &reply)
        : data_(static_cast<unsigned char *>(std::calloc(DNSQ_PACKET_SIZE, 1))) {
        std::memcpy(data_, reply.data(), std::min<std::size_t>(reply.size(), DNSQ_PACKET_SIZE));
    }
    ~PacketArea() { std::free(data_); }
    PacketArea(const PacketArea &) = delete;
    PacketArea &operator=(const PacketArea &) = delete;
    const unsigned char *data() const { return data_; }

  private:
    unsigned char *data_;
};

ReplyBuilder reply_to_ab() {
    ReplyBuilder b;
    b.id(3).question("a.b");
    return b;
}

// A record of a type the walk passes over, sized so that what follows it
// starts at `offset` of a reply to "a.b" whose answers begin at byte 21.
ReplyBuilder &filler_until(ReplyBuilder &b, std::size_t offset) {
    const std::size_t rdlength = offset - 21 - 12;
    return b.record(pointer(), 99, kClassIn, 0, Bytes(rdlength, 0xEE));
}

// An owner that starts with a reserved label type, then as many bytes as a
// label of that length would hold, a zero byte and the fixed fields of a
// record with no RDATA.
Bytes reserved_label_record(unsigned char type) {
    Bytes b = {type};
    b.insert(b.end(), type, 'x');
    b.push_back(0);
    b.insert(b.end(), {0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00});
    return b;
}

struct WalkCase {
    std::string id;
    Bytes reply;
    std::vector<std::string> expected;
    int question_len = kQuestionLenAB;
};

void PrintTo(const WalkCase &c, std::ostream *os) {
    *os << c.id;
}

std::vector<WalkCase> walk_cases() {
    const Bytes addr16 = {10,   0,    0,    4,    0xEE, 0xEE, 0xEE, 0xEE,
                          0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    std::vector<WalkCase> cases = {
        {"worked_example",
         {0x00, 0x03, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,
          0x61, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01, 0xC0, 0x0C, 0x00, 0x01, 0x00,
          0x01, 0x00, 0x00, 0x0E, 0x10, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x01},
         {"10.0.0.1"}},
        {"two_a_records_in_order",
         reply_to_ab().a("10.0.0.1").a("10.0.0.2").build(),
         {"10.0.0.1", "10.0.0.2"}},
        // The CNAME's RDATA starts at byte 33; the A record's owner points there.
        {"cname_then_a",
         reply_to_ab()
             .record(pointer(), kTypeCname, kClassIn, 60, encode_name("www.example"))
             .a("192.0.2.7", pointer(33))
             .build(),
         {"192.0.2.7"}},
        // An owner written out counts when it is the question's name, in
        // any ASCII case: a server writes it out when the question's case
        // differs from the zone's.
        {"name_form_owner_equal_to_question",
         reply_to_ab().a("10.0.0.1", encode_name("a.b")).a("10.0.0.2").build(),
         {"10.0.0.1", "10.0.0.2"}},
        {"name_form_owner_in_other_case",
         ReplyBuilder()
             .id(3)
             .question("OnE.b.TeSt")
             .a("10.0.0.1", encode_name("one.B.test"))
             .build(),
         {"10.0.0.1"},
         16},
        {"name_form_owner_of_another_name",
         reply_to_ab().a("10.0.0.1", encode_name("a.c")).a("10.0.0.2").build(),
         {"10.0.0.2"}},
        {"name_form_owner_a_prefix_of_the_question",
         reply_to_ab().a("10.0.0.1", encode_name("a")).build(),
         {}},
        {"name_form_owner_longer_than_the_question",
         reply_to_ab().a("10.0.0.1", encode_name("a.b.c")).build(),
         {}},
        // The letters' first and last in both cases; the bytes beside them
        // ('@' and '`', '[' and '{') are no letters and fold to nothing.
        {"name_form_owner_in_other_case_a_and_z",
         ReplyBuilder().id(3).question("Az.Za").a("10.0.0.1", encode_name("aZ.zA")).build(),
         {"10.0.0.1"},
         11},
        {"name_form_owner_beside_the_letters",
         ReplyBuilder().id(3).question("@[.b").a("10.0.0.1", encode_name("`{.b")).build(),
         {},
         10},
        // Each byte beside the letters alone, so that a fold one too wide at
        // either end shows.
        {"name_form_owner_at_sign_is_no_letter",
         ReplyBuilder().id(3).question("@.b").a("10.0.0.1", encode_name("`.b")).build(),
         {},
         9},
        {"name_form_owner_bracket_is_no_letter",
         ReplyBuilder().id(3).question("[.b").a("10.0.0.1", encode_name("{.b")).build(),
         {},
         9},
        // Case folding is ASCII only: 0xC1 and 0xE1 are different bytes.
        {"name_form_owner_differs_above_ascii",
         ReplyBuilder().id(3).question("\xC1.b").a("10.0.0.1", encode_name("\xE1.b")).build(),
         {}},
        {"name_form_owner_ending_in_pointer_to_question",
         reply_to_ab().a("10.0.0.1", {0x01, 'a', 0xC0, 0x0E}).build(),
         {}},
        {"root_owner_yields_nothing",
         reply_to_ab().a("10.0.0.1", {0x00}).a("10.0.0.2").build(),
         {"10.0.0.2"}},
        {"pointer_c1_owner", reply_to_ab().a("10.0.0.3", {0xC1, 0x00}).build(), {"10.0.0.3"}},
        {"pointer_ff_owner", reply_to_ab().a("10.0.0.3", {0xFF, 0xFF}).build(), {"10.0.0.3"}},
        // Only both top bits make a pointer: one of them alone is a reserved
        // label type, even where the two bytes would read as a pointer.
        {"reserved_0x40_is_no_pointer",
         reply_to_ab().a("10.0.0.1", {0x40, 0x0C}).a("10.0.0.2").build(),
         {}},
        {"reserved_0x80_is_no_pointer",
         reply_to_ab().a("10.0.0.1", {0x80, 0x0C}).a("10.0.0.2").build(),
         {}},
        // Read as labels up to a zero byte, the owner would end inside TYPE.
        {"labels_ending_in_pointer",
         reply_to_ab().a("10.0.0.1", {0x03, 'w', 'w', 'w', 0xC0, 0x0C}).a("10.0.0.2").build(),
         {"10.0.0.2"}},
        {"rdlength_16_gives_first_4_bytes",
         reply_to_ab().record(pointer(), kTypeA, kClassIn, 60, addr16).a("10.0.0.5").build(),
         {"10.0.0.4", "10.0.0.5"}},
        {"rdlength_2_gives_nothing",
         reply_to_ab().record(pointer(), kTypeA, kClassIn, 60, {10, 0}).a("10.0.0.6").build(),
         {"10.0.0.6"}},
        {"rdlength_0_gives_nothing",
         reply_to_ab().record(pointer(), kTypeA, kClassIn, 60, {}).a("10.0.0.6").build(),
         {"10.0.0.6"}},
        {"aaaa_passed_over",
         reply_to_ab().record(pointer(), kTypeAaaa, kClassIn, 60, addr16).a("10.0.0.7").build(),
         {"10.0.0.7"}},
        {"class_3_still_yields",
         reply_to_ab().record(pointer(), kTypeA, 3, 60, {10, 0, 0, 8}).build(),
         {"10.0.0.8"}},
        {"ancount_0_walks_nothing", reply_to_ab().ancount(0).a("10.0.0.1").build(), {}},
        {"ancount_below_records",
         reply_to_ab().ancount(1).a("10.0.0.1").a("10.0.0.2").build(),
         {"10.0.0.1"}},
        {"ancount_65535_over_short_reply",
         reply_to_ab().ancount(65535).a("10.0.0.1").build(),
         {"10.0.0.1"}},
        // Read as a label of 64 or 128 bytes, the reserved type would lead on
        // to a well-formed record and the A record behind it.
        {"reserved_label_0x40_ends_walk",
         reply_to_ab()
             .a("10.0.0.1")
             .raw(reserved_label_record(0x40))
             .a("10.0.0.2")
             .ancount(3)
             .build(),
         {"10.0.0.1"}},
        {"reserved_label_0x80_ends_walk",
         reply_to_ab()
             .a("10.0.0.1")
             .raw(reserved_label_record(0x80))
             .a("10.0.0.2")
             .ancount(3)
             .build(),
         {"10.0.0.1"}},
        {"ancount_over_255",
         reply_to_ab().ancount(257).a("10.0.0.1").a("10.0.0.2").build(),
         {"10.0.0.1", "10.0.0.2"}},
        {"rdlength_past_bound_ends_walk",
         reply_to_ab()
             .a("10.0.0.1")
             .record(pointer(), kTypeCname, kClassIn, 60, {}, 0xFFFF)
             .a("10.0.0.2")
             .build(),
         {"10.0.0.1"}},
        {"question_past_bound", reply_to_ab().a("10.0.0.1").build(), {}, 2000},
        {"negative_question_len", reply_to_ab().a("10.0.0.1").build(), {}, -1},
        // Read from 2 bytes before the header's end, ARCOUNT and what follows
        // would make a pointer-form A record.
        {"negative_question_len_reads_no_header",
         {0x00, 0x03, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xC0, 0x0C, 0x00,
          0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x0A, 0x00, 0x00, 0x01},
         {},
         -2},
    };

    // The last byte of the packet area may be the last byte of an address;
    // one byte further and the record is not read.
    for (const auto &[id, last_byte, expected] :
         {std::tuple{"a_record_ending_at_bound", 1472, std::vector<std::string>{"10.0.0.9"}},
          std::tuple{"a_record_one_byte_past_bound", 1473, std::vector<std::string>{}},
          std::tuple{"fixed_fields_past_bound", 1472 + 10, std::vector<std::string>{}},
          // A 2-byte field whose first byte is the area's last: under a
          // memory checker, reading its second byte is an error.
          std::tuple{"rdlength_from_last_byte_on", 1471 - 10 + 16, std::vector<std::string>{}},
          std::tuple{"type_from_last_byte_on", 1471 - 2 + 16, std::vector<std::string>{}}}) {
        ReplyBuilder b = reply_to_ab();
        filler_until(b, static_cast<std::size_t>(last_byte) - 16).a("10.0.0.9");
        cases.push_back({id, b.build(), expected});
    }

    // Any first byte with the top two bits set is a 2-byte pointer.
    for (unsigned high = 0xC0; high <= 0xFF; ++high) {
        char id[32];
        std::snprintf(id, sizeof id, "pointer_owner_%02x", high);
        cases.push_back({id,
                         reply_to_ab()
                             .a("10.0.0.1", {static_cast<unsigned char>(high), 0x0C})
                             .a("10.0.0.2")
                             .build(),
                         {"10.0.0.1", "10.0.0.2"}});
    }
    // A reserved label type (RFC 1035 4.1.4) as the owner's first label or
    // after a label leaves the rest unreadable: the record and those after.
    for (const auto &[id, owner] :
         {std::pair{"reserved_0x41_owner_ends_walk", Bytes{0x41, 'a', 0x00}},
          std::pair{"reserved_0x81_owner_ends_walk", Bytes{0x81, 'a', 0x00}},
          std::pair{"reserved_after_a_label_ends_walk", Bytes{0x01, 'a', 0x41, 'a', 0x00}}})
        cases.push_back({id,
                         reply_to_ab().a("10.0.0.1").a("10.0.0.9", owner).a("10.0.0.2").build(),
                         {"10.0.0.1"}});

    ReplyBuilder full = reply_to_ab();
    std::vector<std::string> all;
    for (int i = 0; i < 90; ++i) {  // 21 + 90 * 16 bytes: as many as fit
        all.push_back("10.0.1." + std::to_string(i));
        full.a(all.back());
    }
    cases.push_back({"as_many_as_fit", full.build(), all});

    // Packets without a zero byte: every owner is labels that never end, or a
    // pointer with a TYPE other than A and a length past the bound.
    for (int fill : {0x01, 0x3F, 0x40, 0x80, 0xC0, 0xFF})
        cases.push_back({"filled_with_" + std::to_string(fill),
                         Bytes(DNSQ_PACKET_SIZE, static_cast<unsigned char>(fill)),
                         {},
                         0});
    return cases;
}

class WalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, TakesTheAddressesOfPointerFormARecords) {
    const WalkCase &c = GetParam();
    const PacketArea area(c.reply);
    Entry entry(hostent_init());
    ASSERT_NE(entry, nullptr);

    EXPECT_EQ(get_all_ip_addr_from_response_pkt(area.data(), c.question_len, entry.get()), 0);
    EXPECT_EQ(addresses_of(*entry), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, WalkTest, testing::ValuesIn(walk_cases()),
                         [](const testing::TestParamInfo<WalkCase> &param) {
                             return param.param.id;
                         });

// The transaction's walk stops at the end of the datagram: the packet area
// may hold a whole record behind it, but what the datagram lacks is not read.
TEST(WalkBound, ShorterLimitCutsTheRecord) {
    const Bytes reply = reply_to_ab().a("10.0.0.1").build();
    ASSERT_EQ(reply.size(), 37u);
    const PacketArea area(reply);
    for (const auto &[limit, expected] :
         {std::pair{std::size_t{37}, std::vector<std::string>{"10.0.0.1"}},
          std::pair{std::size_t{36}, std::vector<std::string>{}},
          std::pair{std::size_t{33}, std::vector<std::string>{}},
          std::pair{std::size_t{21}, std::vector<std::string>{}},
          std::pair{std::size_t{11}, std::vector<std::string>{}}}) {
        Entry entry(hostent_init());
        ASSERT_NE(entry, nullptr);
        AddressAppender addresses(entry.get());
        EXPECT_TRUE(
            codec::walk_answers({area.data(), limit}, kQuestionLenAB, codec::kTypeA, addresses));
        EXPECT_EQ(addresses_of(*entry), expected) << "limit " << limit;
    }
}

// The public walk may be run again into the same entry (a caller gathering
// the answers of several replies): each walk goes on behind the addresses
// already there, and the list always keeps its final null slot.
class WalkAppends : public testing::Test {
  protected:
    void SetUp() override {
        entry_.reset(hostent_init());
        ASSERT_NE(entry_, nullptr);
    }

    // The addresses of one reply of 90 A records (as many as fit): 10.<n>.0.<i>.
    static std::vector<std::string> batch(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < 90; ++i)
            out.push_back("10." + std::to_string(n) + ".0." + std::to_string(i));
        return out;
    }

    int walk(const std::vector<std::string> &addresses) {
        ReplyBuilder b = reply_to_ab();
        for (const std::string &a : addresses) b.a(a);
        const PacketArea area(b.build());
        return get_all_ip_addr_from_response_pkt(area.data(), kQuestionLenAB, entry_.get());
    }

    Entry entry_;
};

TEST_F(WalkAppends, AfterTheAddressesTheEntryHolds) {
    // Two addresses placed by hand, as a caller may, then two walks.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        entry_->h_addr_list[slot] = static_cast<char *>(std::malloc(4));
        std::memcpy(entry_->h_addr_list[slot], ipv4("192.0.2." + std::to_string(slot + 1)).data(),
                    4);
    }
    ASSERT_EQ(walk({"10.0.0.1", "10.0.0.2"}), 0);
    ASSERT_EQ(walk({"10.0.0.3"}), 0);
    EXPECT_EQ(addresses_of(*entry_), (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "10.0.0.1",
                                                               "10.0.0.2", "10.0.0.3"}));
}

TEST_F(WalkAppends, UntilTheListIsFullThenNoMore) {
    // 12 walks of 90 offer 1080 addresses: the first 1023 are kept, in order.
    std::vector<std::string> offered;
    for (int n = 0; n < 12; ++n) {
        const std::vector<std::string> b = batch(n);
        offered.insert(offered.end(), b.begin(), b.end());
        ASSERT_EQ(walk(b), 0) << "walk " << n;
    }
    offered.resize(DNSQ_MAX_ADDRS - 1);
    EXPECT_EQ(addresses_of(*entry_), offered);
    EXPECT_EQ(entry_->h_addr_list[DNSQ_MAX_ADDRS - 1], nullptr);

    // A full list takes nothing more, and that is no failure.
    ASSERT_EQ(walk(batch(12)), 0);
    EXPECT_EQ(addresses_of(*entry_), offered);
    EXPECT_EQ(entry_->h_addr_list[DNSQ_MAX_ADDRS - 1], nullptr);
}

// A null reply, a null entry or an entry without its address list fails
// with EINVAL; a walk that succeeds leaves errno as it was.
TEST(WalkArguments, NullReplyOrEntryFails) {
    const PacketArea area(reply_to_ab().a("10.0.0.1").build());
    Entry entry(hostent_init());
    ASSERT_NE(entry, nullptr);
    errno = 0;
    EXPECT_EQ(get_all_ip_addr_from_response_pkt(nullptr, kQuestionLenAB, entry.get()), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(get_all_ip_addr_from_response_pkt(area.data(), kQuestionLenAB, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{});

    hostent listless{};
    errno = 0;
    EXPECT_EQ(get_all_ip_addr_from_response_pkt(area.data(), kQuestionLenAB, &listless), -1);
    EXPECT_EQ(errno, EINVAL);

    errno = 12345;
    EXPECT_EQ(get_all_ip_addr_from_response_pkt(area.data(), kQuestionLenAB, entry.get()), 0);
    EXPECT_EQ(errno, 12345);
    EXPECT_EQ(addresses_of(*entry), std::vector<std::string>{"10.0.0.1"});
}

}  // namespace
}  // namespace dnsq::test
