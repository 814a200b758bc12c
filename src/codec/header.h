// The 12-byte DNS header (RFC 1035 4.1.1) as this library writes and tests it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnsq::codec {

inline constexpr std::size_t kHeaderSize = 12;

// A standard query with recursion desired and one question; the packet must
// be cleared beforehand, since the other counts are left as they are.
inline void write_query_header(std::span<unsigned char, kHeaderSize> header,
                               std::uint16_t id) noexcept {
    header[0] = static_cast<unsigned char>(id >> 8);
    header[1] = static_cast<unsigned char>(id);
    header[2] = 0x01;  // RD
    header[3] = 0x00;
    header[4] = 0x00;  // QDCOUNT 1
    header[5] = 0x01;
}

inline std::uint16_t header_id(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return static_cast<std::uint16_t>(header[0] << 8 | header[1]);
}

// A reply is read only when QR is set and RCODE is 0 (no error).
inline bool reply_accepted(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return (header[2] & 0x80) != 0 && (header[3] & 0x0F) == 0;
}

}  // namespace dnsq::codec
