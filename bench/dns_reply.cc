#include "dns_reply.h"

#include <cstring>

namespace dnsq::bench {
namespace {

constexpr std::size_t kHeaderSize = 12;

// QR, opcode 0, RD and RA set, RCODE 0; one question, one answer.
constexpr unsigned char kReplyHeaderTail[10] = {0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0};

// Owner: a pointer to the question's name at offset 12; type A, class IN,
// TTL 300, RDLENGTH 4.
constexpr unsigned char kAnswerPrefix[12] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x01, 0x2C, 0, 4};

// Length of the question at the start of `q` (QNAME, QTYPE, QCLASS), or 0.
std::size_t question_length(std::span<const unsigned char> q) {
    std::size_t at = 0;
    while (at < q.size()) {
        const std::size_t label = q[at];
        if (label == 0) return at + 1 + 4 <= q.size() ? at + 1 + 4 : 0;
        if (label > 63) return 0;  // queries never compress their one name
        at += 1 + label;
    }
    return 0;
}

}  // namespace

std::size_t build_reply(std::span<const unsigned char> query,
                        std::span<unsigned char, kMaxReplySize> out) noexcept {
    if (query.size() < kHeaderSize) return 0;
    const std::size_t qlen = question_length(query.subspan(kHeaderSize));
    if (qlen == 0 || kHeaderSize + qlen + sizeof kAnswerPrefix + 4 > out.size()) return 0;
    unsigned char *p = out.data();
    std::memcpy(p, query.data(), 2);  // the query's identifier
    std::memcpy(p + 2, kReplyHeaderTail, sizeof kReplyHeaderTail);
    std::memcpy(p + kHeaderSize, query.data() + kHeaderSize, qlen);
    p += kHeaderSize + qlen;
    std::memcpy(p, kAnswerPrefix, sizeof kAnswerPrefix);
    std::memcpy(p + sizeof kAnswerPrefix, kAnswerAddress, sizeof kAnswerAddress);
    return kHeaderSize + qlen + sizeof kAnswerPrefix + sizeof kAnswerAddress;
}

}  // namespace dnsq::bench
