// Hostile datagrams through the whole transaction: a scripted server on
// 127.0.0.1 in the sandbox answers the query for a.b with each of them.
// Every case ends in no result, or in exactly the addresses of the pointer-
// form A records lying wholly inside the datagram (and its first 1472 bytes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace dnsq::test {
namespace {

constexpr std::int32_t kTimeoutUs = 1'000'000;
constexpr std::size_t kAnswersStart = 12 + 9;  // header and the question of a.b
constexpr std::size_t kARecordSize = 16;       // pointer owner, fixed fields, address
constexpr std::size_t kFixedFieldsSize = 10;

// Who else answers first, before the server's true reply.
enum class Spoof { kNone, kOtherPort, kOtherAddress };

struct HostileReply {
    std::string id;
    Step step;
    std::optional<std::vector<std::string>> expected;  // nullopt: no result
    Spoof spoof = Spoof::kNone;
};

void PrintTo(const HostileReply &c, std::ostream *os) {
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

// The reply of `full`, with only its first `size` bytes sent.
Responder first_bytes(Responder full, std::size_t size) {
    return [full = std::move(full), size](const Bytes &query) {
        Bytes out = full(query);
        out.resize(size);
        return out;
    };
}

Responder with_id_moved(std::function<std::uint16_t(std::uint16_t)> move) {
    return [move = std::move(move)](const Bytes &query) {
        Bytes out = answer({"10.0.0.1"})(query);
        const std::uint16_t id = move(query_id(query));
        out[0] = static_cast<unsigned char>(id >> 8);
        out[1] = static_cast<unsigned char>(id);
        return out;
    };
}

// Labels of 63 letters back to back: not a single zero byte after the ID.
Responder no_zero_byte(std::size_t size) {
    return [size](const Bytes &query) {
        Bytes out = {0, 0, 0x81, 0x80, 1, 1, 1, 1, 1, 1, 1, 1};
        while (out.size() < size) out.push_back(out.size() % 64 == 0 ? 0x3F : 'a');
        return with_query_id(out)(query);
    };
}

std::string address_number(std::size_t i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// A datagram far over the packet area, A records all the way: only those
// ending within its first 1472 bytes count.
HostileReply records_beyond_the_packet_area() {
    const std::size_t records = (65000 - kAnswersStart) / kARecordSize;
    std::vector<std::string> all;
    std::vector<std::string> inside;
    for (std::size_t i = 0; i < records; ++i) {
        all.push_back(address_number(i));
        if (kAnswersStart + (i + 1) * kARecordSize <= DNSQ_PACKET_SIZE) inside.push_back(all[i]);
    }
    return {"a_records_over_65000_bytes", {answer(all)}, inside};
}

std::vector<HostileReply> hostile_replies() {
    const auto none = std::nullopt;
    const std::vector<std::string> no_address;
    const std::vector<std::string> first = {"10.0.0.1"};
    const std::vector<std::string> second = {"10.0.0.2"};
    const std::vector<std::string> both = {"10.0.0.1", "10.0.0.2"};
    const Responder two = answer(both);
    const Bytes reserved_0x40 = {0x41, 'a', 0x00};
    const Bytes reserved_0x80 = {0x81, 'a', 0x00};
    const Bytes reserved_after_label = {0x01, 'a', 0x41, 'a', 0x00};

    std::vector<HostileReply> cases = {
        // Datagrams that are not the reply, just before the true one: they
        // are dropped (by the kernel, for another source) and the true reply
        // is read.
        {"spoofed_from_other_port_before_true_reply", {answer(first)}, first, Spoof::kOtherPort},
        {"spoofed_from_other_address_before_true_reply",
         {answer(first)},
         first,
         Spoof::kOtherAddress},
        {"wrong_id_before_true_reply",
         {answer(first), std::chrono::milliseconds(0), Step::Source::kListening, true},
         first},
        {"wrong_id_plus_one",
         {with_id_moved([](std::uint16_t id) { return static_cast<std::uint16_t>(id + 1); })},
         none},
        {"wrong_id_minus_one",
         {with_id_moved([](std::uint16_t id) { return static_cast<std::uint16_t>(id - 1); })},
         none},
        {"wrong_id_top_bit",
         {with_id_moved([](std::uint16_t id) { return static_cast<std::uint16_t>(id ^ 0x8000); })},
         none},
        {"qr_clear", {answer(first, 0x0180)}, none},
        {"empty_datagram", {fixed({})}, none},
        {"one_byte_datagram", {fixed({0x81})}, none},
        // Flags besides QR and RCODE are not looked at.
        {"every_other_flag_set", {answer(first, 0xFFF0)}, first},
        // Records that lie about themselves or run out.
        {"ancount_65535_over_two_records",
         {reply([](ReplyBuilder &b) { b.ancount(0xFFFF).a("10.0.0.1").a("10.0.0.2"); })},
         both},
        {"rdlength_65535",
         {reply([](ReplyBuilder &b) {
             b.a("10.0.0.1").record(pointer(), kTypeA, kClassIn, 60, {10, 0, 0, 2}, 0xFFFF);
         })},
         first},
        {"cut_in_second_owner", {first_bytes(two, kAnswersStart + kARecordSize + 1)}, first},
        {"cut_in_second_fixed_fields",
         {first_bytes(two, kAnswersStart + kARecordSize + 2 + kFixedFieldsSize / 2)},
         first},
        {"cut_in_second_rdata", {first_bytes(two, kAnswersStart + 2 * kARecordSize - 2)}, first},
        {"cut_in_first_rdata", {first_bytes(two, kAnswersStart + kARecordSize - 1)}, no_address},
        {"cut_in_question", {first_bytes(two, kAnswersStart - 3)}, no_address},
        {"header_alone", {first_bytes(two, 12)}, no_address},
        {"rdlength_3",
         {reply([](ReplyBuilder &b) {
             b.record(pointer(), kTypeA, kClassIn, 60, {10, 0, 0}).a("10.0.0.2");
         })},
         second},
        {"no_zero_byte", {no_zero_byte(300)}, no_address},
        {"no_zero_byte_past_packet_area", {no_zero_byte(3000)}, no_address},
        records_beyond_the_packet_area(),
        // Owner names in label form count only as the question's own name.
        {"name_owner_of_the_question",
         {reply([](ReplyBuilder &b) { b.a("10.0.0.1", encode_name("A.b")).a("10.0.0.2"); })},
         both},
        {"name_owner_of_another_name",
         {reply([](ReplyBuilder &b) { b.a("10.0.0.1", encode_name("a.c")).a("10.0.0.2"); })},
         second},
        {"root_owner",
         {reply([](ReplyBuilder &b) { b.a("10.0.0.1", {0}).a("10.0.0.2"); })},
         second},
        {"labels_ending_in_pointer",
         {reply([](ReplyBuilder &b) {
             b.a("10.0.0.1", {3, 'w', 'w', 'w', 0xC0, 0x0C}).a("10.0.0.2");
         })},
         second},
        {"owner_labels_run_past_datagram",
         {reply([](ReplyBuilder &b) {
             b.a("10.0.0.1").raw({0x3F, 'a', 'a', 'a'}).ancount(3);
         })},
         first},
        // Reserved label types (RFC 1035 4.1.4) leave the rest unreadable.
        {"reserved_0x40_owner",
         {reply([reserved_0x40](ReplyBuilder &b) {
             b.a("10.0.0.1").a("10.0.0.9", reserved_0x40).a("10.0.0.2");
         })},
         first},
        {"reserved_0x80_owner",
         {reply([reserved_0x80](ReplyBuilder &b) {
             b.a("10.0.0.1").a("10.0.0.9", reserved_0x80).a("10.0.0.2");
         })},
         first},
        {"reserved_after_a_label",
         {reply([reserved_after_label](ReplyBuilder &b) {
             b.a("10.0.0.1").a("10.0.0.9", reserved_after_label).a("10.0.0.2");
         })},
         first},
    };
    for (unsigned rcode = 1; rcode <= 15; ++rcode) {
        cases.push_back({"rcode_" + std::to_string(rcode),
                         {answer(first, static_cast<std::uint16_t>(0x8180 | rcode))},
                         none});
    }
    // Any first byte with the top two bits set is a 2-byte pointer.
    for (unsigned high = 0xC0; high <= 0xFF; ++high) {
        char id[32];
        std::snprintf(id, sizeof id, "pointer_owner_%02x", high);
        const Bytes owner = {static_cast<unsigned char>(high), 0x0C};
        cases.push_back(
            {id,
             {reply([owner](ReplyBuilder &b) { b.a("10.0.0.1", owner).a("10.0.0.2"); })},
             both});
    }
    return cases;
}

// A socket from which a spoofed reply is sent; -1 when it can't be bound.
int spoofing_socket(Spoof spoof) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(spoof == Spoof::kOtherAddress ? 53 : 0);
    sa.sin_addr.s_addr = inet_addr(spoof == Spoof::kOtherAddress ? "127.0.0.9" : "127.0.0.1");
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class HostileReplyTest : public testing::TestWithParam<HostileReply> {
  protected:
    void SetUp() override { DNSQ_REQUIRE_SANDBOX(); }
    void TearDown() override {
        server_.reset();  // stops calling on_query before the socket goes
        if (spoof_fd_ >= 0) close(spoof_fd_);
    }

    std::unique_ptr<ScriptedServer> server_;
    int spoof_fd_ = -1;
};

TEST_P(HostileReplyTest, NoResultOrOnlyAddressesInsideTheDatagram) {
    const HostileReply &c = GetParam();
    ScriptedServer::Options options;
    if (c.spoof != Spoof::kNone) {
        spoof_fd_ = spoofing_socket(c.spoof);
        ASSERT_GE(spoof_fd_, 0);
        // The server thread sends it before its own reply to the query.
        options.on_query = [fd = spoof_fd_](const Query &q) {
            const Bytes forged = answer({"10.6.6.6"})(q.bytes);
            sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr *>(&q.from),
                   sizeof q.from);
        };
    }
    server_ = std::make_unique<ScriptedServer>(options);
    ASSERT_EQ(server_->error(), "");
    server_->always(c.step);

    const Entry entry(
        dnsq_get_hostent_by_name_with_timeout("a.b", server_->address(), kTimeoutUs, nullptr));
    EXPECT_EQ(server_->queries().size(), 1u);
    if (!c.expected) {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(addresses_of(*entry), *c.expected);
    EXPECT_STREQ(entry->h_name, "a.b");
}

INSTANTIATE_TEST_SUITE_P(Datagrams, HostileReplyTest, testing::ValuesIn(hostile_replies()),
                         [](const testing::TestParamInfo<HostileReply> &param) {
                             return param.param.id;
                         });

}  // namespace
}  // namespace dnsq::test
