#include "codec/answer_walk.h"

#include <cstdint>

#include "codec/ascii.h"
#include "codec/cursor.h"
#include "codec/header.h"
#include "hostent/hostent_internal.h"

namespace dnsq::codec {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::size_t kAddressSize = 4;
constexpr std::size_t kAnCountOffset = 6;

// Label length bytes (RFC 1035 4.1.4): 11xxxxxx starts a 2-byte pointer;
// 01 and 10 are reserved and leave the rest of the record unreadable.
constexpr std::uint8_t kPointerBits = 0xC0;

bool is_pointer(std::uint8_t b) {
    return (b & kPointerBits) == kPointerBits;
}

enum class OwnerForm { kPointer, kName, kUnreadable };

// Moves past a record's owner name. Pointers are never followed: only where
// the name ends matters, and whether it is one pointer and nothing else.
OwnerForm skip_owner(Cursor &cur) {
    std::uint8_t len = 0;
    if (!cur.peek_u8(len)) return OwnerForm::kUnreadable;
    if (is_pointer(len)) return cur.skip(2) ? OwnerForm::kPointer : OwnerForm::kUnreadable;
    for (;;) {
        if (!cur.peek_u8(len)) return OwnerForm::kUnreadable;
        if (len == 0) return cur.skip(1) ? OwnerForm::kName : OwnerForm::kUnreadable;
        if (is_pointer(len)) return cur.skip(2) ? OwnerForm::kName : OwnerForm::kUnreadable;
        if ((len & kPointerBits) != 0) return OwnerForm::kUnreadable;
        if (!cur.skip(1u + len)) return OwnerForm::kUnreadable;
    }
}

// Whether two names written out in labels, each up to its root label, are
// the same name (RFC 1035 2.3.3: ASCII case does not count). A name that
// ends in a pointer is never the same: pointers are not followed.
bool same_name(Cursor a, Cursor b) {
    for (;;) {
        std::uint8_t la = 0;
        std::uint8_t lb = 0;
        if (!a.peek_u8(la) || !b.peek_u8(lb) || la != lb || (la & kPointerBits) != 0) return false;
        a.skip(1);
        b.skip(1);
        if (la == 0) return true;
        const unsigned char *pa = nullptr;
        const unsigned char *pb = nullptr;
        if (!a.block(la, pa) || !b.block(la, pb)) return false;
        for (std::uint8_t i = 0; i < la; ++i)
            if (ascii_lower(pa[i]) != ascii_lower(pb[i])) return false;
    }
}

}  // namespace

int walk_answers(std::span<const unsigned char> reply, int question_len, hostent *entry) noexcept {
    if (entry == nullptr || entry->h_addr_list == nullptr) return -1;
    if (question_len < 0 || reply.size() < kHeaderSize) return 0;
    std::uint16_t ancount = 0;
    if (Cursor counts(reply, kAnCountOffset); !counts.u16(ancount)) return 0;
    // The reply's own question, against which an owner written out in full
    // is compared.
    const Cursor question(reply, kHeaderSize);
    Cursor cur(reply, kHeaderSize + static_cast<std::size_t>(question_len));
    AddressAppender addresses(entry);
    for (std::uint16_t i = 0; i < ancount; ++i) {
        const Cursor owner_start = cur;
        const OwnerForm owner = skip_owner(cur);
        if (owner == OwnerForm::kUnreadable) return 0;
        // TYPE, CLASS, TTL, RDLENGTH, then RDATA (RFC 1035 4.1.3).
        std::uint16_t type = 0;
        std::uint16_t rdlength = 0;
        const unsigned char *rdata = nullptr;
        if (!cur.u16(type) || !cur.skip(2 + 4) || !cur.u16(rdlength) || !cur.block(rdlength, rdata))
            return 0;
        // A pointer as the whole owner name is taken to answer the question
        // without following it. An owner written out is compared with the
        // question: a server writes it out when the question's case differs
        // from the zone's.
        if (type != kTypeA || rdlength < kAddressSize) continue;
        if (owner == OwnerForm::kName && !same_name(owner_start, question)) continue;
        if (!addresses.append(rdata)) return -1;
    }
    return 0;
}

}  // namespace dnsq::codec
