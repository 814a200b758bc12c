#include "codec/opt.h"

#include "codec/cursor.h"
#include "codec/header.h"
#include "codec/record.h"
#include "codec/records.h"
#include "dnsq.h"

namespace dnsq::codec {
namespace {

constexpr std::size_t kCountsOffset = 4;  // QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT

bool is_root(const Record &r) {
    std::uint8_t first = 0xFF;
    return r.form == OwnerForm::kName && r.owner.peek_u8(first) && first == 0;
}

}  // namespace

void write_opt(std::span<unsigned char, kOptSize> out) noexcept {
    const unsigned char opt[kOptSize] = {
        0,  // the root name
        0,
        kTypeOpt,
        static_cast<unsigned char>(DNSQ_EDNS_PAYLOAD >> 8),
        static_cast<unsigned char>(DNSQ_EDNS_PAYLOAD & 0xFF),
        0,  // extended RCODE
        0,  // version
        0,  // DO and Z
        0,
        0,  // RDLENGTH: no options
        0,
    };
    for (std::size_t i = 0; i < kOptSize; ++i) out[i] = opt[i];
}

ReplyOpt reply_opt(std::span<const unsigned char> reply, int question_len) noexcept {
    ReplyOpt found;
    if (reply.size() < kHeaderSize) return found;
    const auto header = reply.first<kHeaderSize>();
    found.rcode = header_rcode(header);
    std::uint16_t qdcount = 0;
    std::uint16_t ancount = 0;
    std::uint16_t nscount = 0;
    std::uint16_t arcount = 0;
    Cursor counts(reply, kCountsOffset);
    counts.u16(qdcount);
    counts.u16(ancount);
    counts.u16(nscount);
    counts.u16(arcount);
    if (question_len < 0) return found;
    Cursor cur(reply, kHeaderSize + (qdcount == 0 ? 0 : static_cast<std::size_t>(question_len)));
    if (!skip_records(cur, ancount) || !skip_records(cur, nscount)) return found;
    Record record(cur);
    for (std::uint16_t i = 0; i < arcount; ++i) {
        if (!read_record(cur, record)) return found;
        if (record.type != kTypeOpt || !is_root(record)) continue;
        found.present = true;
        found.rcode |= static_cast<int>(record.ttl >> 24) << 4;
        return found;
    }
    return found;
}

}  // namespace dnsq::codec
