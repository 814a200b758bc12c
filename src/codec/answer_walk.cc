#include "codec/answer_walk.h"

#include <cstdint>

#include "codec/cursor.h"
#include "codec/header.h"
#include "hostent/hostent_internal.h"

namespace dnsq::codec {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::size_t kAddressSize = 4;

// Label length bytes (RFC 1035 4.1.4): 11xxxxxx starts a 2-byte pointer;
// 01 and 10 are reserved and leave the rest of the record unreadable.
constexpr std::uint8_t kPointerBits = 0xC0;

bool is_pointer(std::uint8_t b) {
    return (b & kPointerBits) == kPointerBits;
}

enum class Owner { kPointer, kName, kUnreadable };

// Moves past a record's owner name. Pointers are never followed: only where
// the name ends matters, and whether it is one pointer and nothing else.
Owner skip_owner(Cursor &cur) {
    std::uint8_t len = 0;
    if (!cur.peek_u8(len)) return Owner::kUnreadable;
    if (is_pointer(len)) return cur.skip(2) ? Owner::kPointer : Owner::kUnreadable;
    for (;;) {
        if (!cur.peek_u8(len)) return Owner::kUnreadable;
        if (len == 0) return cur.skip(1) ? Owner::kName : Owner::kUnreadable;
        if (is_pointer(len)) return cur.skip(2) ? Owner::kName : Owner::kUnreadable;
        if ((len & kPointerBits) != 0) return Owner::kUnreadable;
        if (!cur.skip(1u + len)) return Owner::kUnreadable;
    }
}

}  // namespace

int walk_answers(std::span<const unsigned char> reply, int question_len, hostent *entry) noexcept {
    if (entry == nullptr || entry->h_addr_list == nullptr) return -1;
    if (question_len < 0 || reply.size() < kHeaderSize) return 0;
    Cursor cur(reply, 6);
    std::uint16_t ancount = 0;
    cur.u16(ancount);
    cur = Cursor(reply, kHeaderSize + static_cast<std::size_t>(question_len));
    AddressAppender addresses(entry);
    for (std::uint16_t i = 0; i < ancount; ++i) {
        const Owner owner = skip_owner(cur);
        if (owner == Owner::kUnreadable) return 0;
        // TYPE, CLASS, TTL, RDLENGTH, then RDATA (RFC 1035 4.1.3).
        std::uint16_t type = 0;
        std::uint16_t rdlength = 0;
        const unsigned char *rdata = nullptr;
        if (!cur.u16(type) || !cur.skip(2 + 4) || !cur.u16(rdlength) || !cur.block(rdlength, rdata))
            return 0;
        // The owner is not compared with the question: with a pointer as its
        // whole name, the record is taken to answer it.
        if (owner == Owner::kPointer && type == kTypeA && rdlength >= kAddressSize &&
            !addresses.append(rdata))
            return -1;
    }
    return 0;
}

}  // namespace dnsq::codec
