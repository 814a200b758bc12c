#include "codec/record.h"

#include "codec/ascii.h"

namespace dnsq::codec {
namespace {

// Label length bytes (RFC 1035 4.1.4): 11xxxxxx starts a 2-byte pointer;
// 01 and 10 are reserved and leave the rest of the record unreadable.
constexpr std::uint8_t kPointerBits = 0xC0;

bool is_pointer(std::uint8_t b) {
    return (b & kPointerBits) == kPointerBits;
}

// Moves past a record's owner name. Pointers are never followed: only where
// the name ends matters, and whether it is one pointer and nothing else.
bool skip_owner(Cursor &cur, OwnerForm &form) {
    std::uint8_t len = 0;
    if (!cur.peek_u8(len)) return false;
    form = is_pointer(len) ? OwnerForm::kPointer : OwnerForm::kName;
    for (;;) {
        if (!cur.peek_u8(len)) return false;
        if (len == 0) return cur.skip(1);
        if (is_pointer(len)) return cur.skip(2);
        if ((len & kPointerBits) != 0) return false;
        if (!cur.skip(1u + len)) return false;
    }
}

constexpr std::size_t kFixedFieldsSize = 10;

// Big-endian, as every multi-byte field (RFC 1035 2.3.2).
std::uint16_t be16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

bool read_record(Cursor &cur, Record &out) noexcept {
    out.owner = cur;
    // TYPE, CLASS, TTL and RDLENGTH (10 bytes, one bound check), then RDATA.
    const unsigned char *f = nullptr;
    const unsigned char *rdata = nullptr;
    if (!skip_owner(cur, out.form) || !cur.block(kFixedFieldsSize, f)) return false;
    out.type = be16(f);
    out.klass = be16(f + 2);
    out.ttl = static_cast<std::uint32_t>(be16(f + 4)) << 16 | be16(f + 6);
    const std::uint16_t rdlength = be16(f + 8);
    if (!cur.block(rdlength, rdata)) return false;
    out.rdata = {rdata, rdlength};
    return true;
}

bool skip_records(Cursor &cur, std::uint16_t count) noexcept {
    Record record(cur);
    for (std::uint16_t i = 0; i < count; ++i)
        if (!read_record(cur, record)) return false;
    return true;
}

bool same_name(Cursor a, Cursor b) noexcept {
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

}  // namespace dnsq::codec
