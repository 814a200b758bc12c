#include "codec/answer_walk.h"

#include "codec/cursor.h"
#include "codec/header.h"
#include "codec/record.h"
#include "codec/records.h"

namespace dnsq::codec {
namespace {

constexpr std::size_t kAnCountOffset = 6;

// The RDATA of a record that answers `qtype`, cut to the address; empty
// when the record gives none.
std::span<const unsigned char> address_of(const Record &r, std::uint16_t qtype) {
    if (qtype == kTypeAaaa) {
        if (r.type != kTypeAaaa || r.klass != kClassIn || r.rdata.size() != kIpv6Size) return {};
        return r.rdata;
    }
    if (r.type != kTypeA || r.rdata.size() < kIpv4Size) return {};
    return r.rdata.first(kIpv4Size);
}

}  // namespace

bool walk_answers(std::span<const unsigned char> reply, int question_len, std::uint16_t qtype,
                  AddressSink &sink) noexcept {
    if (question_len < 0 || reply.size() < kHeaderSize) return true;
    std::uint16_t ancount = 0;
    if (Cursor counts(reply, kAnCountOffset); !counts.u16(ancount)) return true;
    // The reply's own question, against which an owner written out in full
    // is compared.
    const Cursor question(reply, kHeaderSize);
    Cursor cur(reply, kHeaderSize + static_cast<std::size_t>(question_len));
    Record record(cur);
    for (std::uint16_t i = 0; i < ancount; ++i) {
        if (!read_record(cur, record)) return true;
        const std::span<const unsigned char> address = address_of(record, qtype);
        if (address.empty()) continue;
        // A pointer as the whole owner name is taken to answer the question
        // without following it. An owner written out is compared with the
        // question: a server writes it out when the question's case differs
        // from the zone's.
        if (record.form == OwnerForm::kName && !same_name(record.owner, question)) continue;
        if (!sink.take(address)) return false;
    }
    return true;
}

}  // namespace dnsq::codec
