// EDNS0 (RFC 6891): the OPT record a query carries, and what a reply's says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnsq::codec {

inline constexpr std::size_t kOptSize = 11;
// The extended RCODE a server gives a query of an EDNS version it lacks.
inline constexpr int kRcodeBadVersion = 16;

// Writes the OPT record of a query: the root name, TYPE 41, the UDP payload
// size DNSQ_EDNS_PAYLOAD as CLASS, a TTL of 0 (extended RCODE 0, version 0,
// DO clear) and no options. The header's ARCOUNT must count it.
void write_opt(std::span<unsigned char, kOptSize> out) noexcept;

struct ReplyOpt {
    bool present = false;  // an OPT record came in the additional section
    // The reply's RCODE: with an OPT, its TTL's top byte above the header's
    // 4 bits (RFC 6891 6.1.3), as BADVERS needs; without, the header's.
    int rcode = 0;
};

// Reads `reply`, a datagram of at least a header, through its answer and
// authority sections to the first OPT record of its additional section. The
// answers start behind a question of `question_len` bytes, or right behind
// the header when QDCOUNT is 0. An OPT must have the root name as owner; a
// record that can't be read ends the search with no OPT.
ReplyOpt reply_opt(std::span<const unsigned char> reply, int question_len) noexcept;

}  // namespace dnsq::codec
