// The answer walk for each type it can be asked: one table of replies, run
// for A and for AAAA, through the walk the transaction runs (bounded by the
// datagram, the addresses handed to the host entry's sink). Each reply sits
// in a heap block of exactly its size, so a memory checker sees any read
// past it. The exported walk's own table (A, the packet area as bound) is
// codec_answer_walk_test.cc.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/answer_walk.h"
#include "codec/records.h"
#include "dnsq.h"
#include "hostent/hostent_internal.h"
#include "support/dns_builder.h"
#include "support/entry.h"

namespace dnsq::test {
namespace {

constexpr int kQuestionLenAB = 9;  // the question of "a.b"
constexpr std::size_t kAnswersStart = 12 + 9;

// What a row needs of the type asked: its records, those of the other
// type, and the text of the nth address.
struct Kind {
    const char *name;
    std::uint16_t type;
    std::uint16_t other_type;
    std::size_t size;

    std::string text(int n) const {
        return type == kTypeA ? "10.0.0." + std::to_string(n) : "2001:db8::" + std::to_string(n);
    }
    Bytes rdata(int n) const {
        if (type == kTypeA) {
            const auto a = ipv4(text(n));
            return Bytes(a.begin(), a.end());
        }
        const auto a = ipv6(text(n));
        return Bytes(a.begin(), a.end());
    }
    // The nth address as a record of this kind, class IN.
    ReplyBuilder &add(ReplyBuilder &b, int n, const Bytes &owner = pointer()) const {
        return b.record(owner, type, kClassIn, 60, rdata(n));
    }
    // A record of the other address type, of that type's own size.
    ReplyBuilder &add_other(ReplyBuilder &b) const {
        return other_type == kTypeA ? b.a("10.6.6.6") : b.aaaa("2001:db8::666");
    }
    std::size_t record_size() const { return 2 + 10 + size; }  // pointer owner
};

constexpr Kind kA = {"A", kTypeA, kTypeAaaa, 4};
constexpr Kind kAaaa = {"AAAA", kTypeAaaa, kTypeA, 16};

ReplyBuilder reply_to_ab() {
    ReplyBuilder b;
    b.id(3).question("a.b");
    return b;
}

Bytes cut(Bytes reply, std::size_t size) {
    reply.resize(size);
    return reply;
}

// A row: the reply for a kind, and the numbers of the addresses it gives,
// for A and for AAAA when they differ (only where the Part's A rules stand).
struct Row {
    std::string id;
    std::function<Bytes(const Kind &)> reply;
    std::vector<int> gives;
    std::optional<std::vector<int>> gives_for_aaaa = std::nullopt;
};

std::vector<Row> rows() {
    return {
        {"two_in_order",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return b.build();
         },
         {1, 2}},
        {"ancount_0",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1).ancount(0);
             return b.build();
         },
         {}},
        {"ancount_beyond_records",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1).ancount(65535);
             return b.build();
         },
         {1}},
        // Records of the other address type yield nothing and are passed
        // over by their length.
        {"other_type_alone",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add_other(b);
             return b.build();
         },
         {}},
        {"other_type_then_own",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add_other(b), 1);
             return b.build();
         },
         {1}},
        {"other_type_of_own_size",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             b.record(pointer(), k.other_type, kClassIn, 60, k.rdata(9));
             k.add(b, 1);
             return b.build();
         },
         {1}},
        {"cname_then_own_pointing_into_it",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             b.record(pointer(), kTypeCname, kClassIn, 60, encode_name("www.example"));
             k.add(b, 1, pointer(33));
             return b.build();
         },
         {1}},
        // An OPT record is no address, wherever it stands.
        {"opt_of_address_size_in_answers",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             b.record({0}, kTypeOpt, 1232, 0, k.rdata(9));
             k.add(b, 1);
             return b.build();
         },
         {1}},
        {"opt_in_additional",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1).in(Section::kAdditional).opt();
             return b.build();
         },
         {1}},
        // RDLENGTH one short of the address and one over it. The Part's A
        // rule takes the first 4 bytes of any longer RDATA; AAAA wants 16.
        {"rdlength_one_short",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             Bytes short_one = k.rdata(9);
             short_one.pop_back();
             b.record(pointer(), k.type, kClassIn, 60, short_one);
             k.add(b, 2);
             return b.build();
         },
         {2}},
        {"rdlength_one_over",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             Bytes long_one = k.rdata(1);
             long_one.push_back(0xEE);
             b.record(pointer(), k.type, kClassIn, 60, long_one);
             k.add(b, 2);
             return b.build();
         },
         {1, 2},
         std::vector<int>{2}},
        {"rdlength_0",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             b.record(pointer(), k.type, kClassIn, 60, {});
             k.add(b, 2);
             return b.build();
         },
         {2}},
        {"class_chaos",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             b.record(pointer(), k.type, 3, 60, k.rdata(1));
             k.add(b, 2);
             return b.build();
         },
         {1, 2},
         std::vector<int>{2}},
        // Owner names in both forms: a pointer alone, or the question's
        // name written out in any ASCII case.
        {"name_form_owner_of_the_question",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1, encode_name("A.b"));
             return b.build();
         },
         {1}},
        {"name_form_owner_of_another_name",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1, encode_name("a.c")), 2);
             return b.build();
         },
         {2}},
        {"name_form_owner_ending_in_pointer",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1, {0x01, 'a', 0xC0, 0x0E}), 2);
             return b.build();
         },
         {2}},
        {"pointer_owner_anywhere",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1, {0xFF, 0xFF});
             return b.build();
         },
         {1}},
        {"reserved_label_ends_walk",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(k.add(b, 1), 9, {0x41, 'a', 0x00}), 2);
             return b.build();
         },
         {1}},
        // Cut datagrams: a record counts only when it lies wholly inside.
        {"cut_in_first_rdata",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return cut(b.build(), kAnswersStart + k.record_size() - 1);
         },
         {}},
        {"cut_after_first_record",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return cut(b.build(), kAnswersStart + k.record_size());
         },
         {1}},
        {"cut_in_second_owner",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return cut(b.build(), kAnswersStart + k.record_size() + 1);
         },
         {1}},
        {"cut_in_second_fixed_fields",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return cut(b.build(), kAnswersStart + k.record_size() + 7);
         },
         {1}},
        {"cut_in_second_rdata",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(k.add(b, 1), 2);
             return cut(b.build(), kAnswersStart + 2 * k.record_size() - 1);
         },
         {1}},
        {"rdlength_past_datagram",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1).record(pointer(), k.type, kClassIn, 60, k.rdata(2), 0xFFFF);
             return b.build();
         },
         {1}},
        {"header_alone",
         [](const Kind &k) {
             ReplyBuilder b = reply_to_ab();
             k.add(b, 1);
             return cut(b.build(), 12);
         },
         {}},
    };
}

void PrintTo(const Kind &k, std::ostream *os) {
    *os << k.name;
}
void PrintTo(const Row &r, std::ostream *os) {
    *os << r.id;
}

class AddressWalkTest : public testing::TestWithParam<std::tuple<Kind, Row>> {};

TEST_P(AddressWalkTest, GivesTheAddressesOfTheTypeAsked) {
    const auto &[kind, row] = GetParam();
    const Bytes reply = row.reply(kind);
    // An exact heap copy: a read past the datagram is a memory error.
    const auto copy = std::make_unique<unsigned char[]>(reply.size());
    std::memcpy(copy.get(), reply.data(), reply.size());

    Entry entry(hostent_init());
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(hostent_set_name(entry.get(), "a.b", kind.type));
    EXPECT_EQ(entry->h_addrtype, kind.type == kTypeA ? AF_INET : AF_INET6);
    EXPECT_EQ(static_cast<std::size_t>(entry->h_length), kind.size);
    AddressAppender addresses(entry.get());
    ASSERT_TRUE(
        codec::walk_answers({copy.get(), reply.size()}, kQuestionLenAB, kind.type, addresses));

    const std::vector<int> &gives =
        kind.type == kTypeAaaa && row.gives_for_aaaa ? *row.gives_for_aaaa : row.gives;
    std::vector<std::string> expected;
    for (int n : gives) expected.push_back(kind.text(n));
    EXPECT_EQ(addresses_of(*entry), expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, AddressWalkTest,
                         testing::Combine(testing::Values(kA, kAaaa), testing::ValuesIn(rows())),
                         [](const testing::TestParamInfo<std::tuple<Kind, Row>> &param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).id;
                         });

// A sink that refuses stops the walk at once, with what it took before.
class RefusingSink final : public codec::AddressSink {
  public:
    explicit RefusingSink(int take_before_refusing) : left_(take_before_refusing) {}
    bool take(std::span<const unsigned char> address) noexcept override {
        sizes.push_back(address.size());
        return left_-- > 0;
    }
    std::vector<std::size_t> sizes;

  private:
    int left_;
};

TEST(AddressWalkSink, ARefusalStopsTheWalk) {
    for (const Kind &kind : {kA, kAaaa}) {
        ReplyBuilder b = reply_to_ab();
        kind.add(kind.add(kind.add(b, 1), 2), 3);
        const Bytes reply = b.build();
        RefusingSink sink(1);
        EXPECT_FALSE(codec::walk_answers(reply, kQuestionLenAB, kind.type, sink)) << kind.name;
        EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{kind.size, kind.size})) << kind.name;
    }
}

}  // namespace
}  // namespace dnsq::test
