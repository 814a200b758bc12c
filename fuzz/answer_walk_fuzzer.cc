// The answer walk and the OPT reader over any bytes a server might send. The
// first input byte picks the question length (7..259), the rest is the
// datagram. The walk runs under both bounds the library gives it: the whole
// packet area (the exported function, A records) and the received datagram
// alone (the transaction, A and AAAA), each copied into a heap block of
// exactly that size so that any read past it is caught. The OPT reader runs
// over the datagram alone, as the transaction runs it.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/answer_walk.h"
#include "codec/opt.h"
#include "codec/records.h"
#include "dnsq.h"
#include "hostent/hostent_internal.h"

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMinQuestion = 7;  // a one-character name
constexpr std::size_t kQuestionRange = DNSQ_QUESTION_SIZE - kMinQuestion + 1;
// An address record is at least a 1-byte owner (the root name written out,
// as a question for the root has it; a pointer takes 2), 10 fixed bytes and
// the address.
constexpr std::size_t kMinRecordAround = 11;
constexpr std::size_t kMaxAddresses = 120;

bool within(std::span<const unsigned char> section, const char *addr, std::size_t size) {
    for (std::size_t i = 0; i + size <= section.size(); ++i)
        if (memcmp(section.data() + i, addr, size) == 0) return true;
    return false;
}

// Every address is `size` bytes of the answer section, there are no more
// than its size allows, and the list has no gap after the last one.
void check_addresses(std::span<const unsigned char> reply, std::size_t question_len,
                     const hostent *entry, std::size_t size) {
    const std::size_t start = kHeaderSize + question_len;
    const auto section =
        start < reply.size() ? reply.subspan(start) : std::span<const unsigned char>();
    std::size_t count = 0;
    while (count < DNSQ_MAX_ADDRS && entry->h_addr_list[count] != nullptr) {
        if (!within(section, entry->h_addr_list[count], size)) abort();
        ++count;
    }
    if (count > kMaxAddresses || count * (kMinRecordAround + size) > section.size()) abort();
    for (std::size_t i = count; i < DNSQ_MAX_ADDRS; ++i)
        if (entry->h_addr_list[i] != nullptr) abort();
}

void walk_packet_area(std::span<const unsigned char> datagram, std::size_t question_len) {
    auto *area = static_cast<unsigned char *>(malloc(DNSQ_PACKET_SIZE));
    memset(area, 0, DNSQ_PACKET_SIZE);
    if (!datagram.empty()) memcpy(area, datagram.data(), datagram.size());
    hostent *entry = hostent_init();
    if (get_all_ip_addr_from_response_pkt(area, static_cast<int>(question_len), entry) != 0)
        abort();
    check_addresses({area, DNSQ_PACKET_SIZE}, question_len, entry, dnsq::codec::kIpv4Size);
    hostent_free(entry);
    free(area);
}

void walk_datagram(std::span<const unsigned char> reply, std::size_t question_len,
                   std::uint16_t qtype) {
    hostent *entry = hostent_init();
    dnsq::AddressAppender addresses(entry);
    if (!dnsq::codec::walk_answers(reply, static_cast<int>(question_len), qtype, addresses))
        abort();
    check_addresses(reply, question_len, entry, dnsq::codec::address_size(qtype));
    hostent_free(entry);
}

// The RCODE keeps the header's 4 bits under the OPT's extension, and an OPT
// found is the root name and TYPE 41 somewhere behind the header.
void read_opt(std::span<const unsigned char> reply, std::size_t question_len) {
    const dnsq::codec::ReplyOpt opt = dnsq::codec::reply_opt(reply, static_cast<int>(question_len));
    const int header_rcode = reply.size() >= kHeaderSize ? reply[3] & 0x0F : 0;
    if (opt.rcode < 0 || opt.rcode > 0xFFF || (opt.rcode & 0x0F) != header_rcode) abort();
    if (!opt.present) {
        if (opt.rcode != header_rcode) abort();
        return;
    }
    const unsigned char owner_and_type[] = {0x00, 0x00, dnsq::codec::kTypeOpt};
    if (!within(reply.subspan(kHeaderSize), reinterpret_cast<const char *>(owner_and_type),
                sizeof owner_and_type))
        abort();
}

void walk_datagram(std::span<const unsigned char> datagram, std::size_t question_len) {
    auto *copy = static_cast<unsigned char *>(malloc(datagram.size()));
    if (!datagram.empty()) memcpy(copy, datagram.data(), datagram.size());
    const std::span<const unsigned char> reply(copy, datagram.size());
    walk_datagram(reply, question_len, dnsq::codec::kTypeA);
    walk_datagram(reply, question_len, dnsq::codec::kTypeAaaa);
    read_opt(reply, question_len);
    free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t question_len = kMinQuestion + data[0] % kQuestionRange;
    std::span<const unsigned char> datagram(data + 1, size - 1);
    // The receive takes no more than the packet area holds.
    if (datagram.size() > DNSQ_PACKET_SIZE) datagram = datagram.first(DNSQ_PACKET_SIZE);
    walk_packet_area(datagram, question_len);
    walk_datagram(datagram, question_len);
    return 0;
}
