// The 12-byte DNS header (RFC 1035 4.1.1) as this library writes and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnsq::codec {

inline constexpr std::size_t kHeaderSize = 12;

// RCODE values (RFC 1035 4.1.1) that the library tells apart.
inline constexpr int kRcodeNoError = 0;
inline constexpr int kRcodeServerFailure = 2;
inline constexpr int kRcodeNameError = 3;

// A standard query with recursion desired and one question, and `arcount`
// additional records (1 for an OPT record, 0 without EDNS). All 12 bytes
// are written, so the header never depends on what the buffer held.
inline void write_query_header(std::span<unsigned char, kHeaderSize> header, std::uint16_t id,
                               std::uint16_t arcount = 0) noexcept {
    header[0] = static_cast<unsigned char>(id >> 8);
    header[1] = static_cast<unsigned char>(id);
    header[2] = 0x01;  // RD
    header[3] = 0x00;
    header[4] = 0x00;  // QDCOUNT 1
    header[5] = 0x01;
    for (std::size_t i = 6; i < 10; ++i) header[i] = 0;  // AN, NS counts
    header[10] = static_cast<unsigned char>(arcount >> 8);
    header[11] = static_cast<unsigned char>(arcount);
}

inline std::uint16_t header_id(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return static_cast<std::uint16_t>(header[0] << 8 | header[1]);
}

// A reply (QR set) that carries the query's ID.
inline bool is_reply_to(std::span<const unsigned char, kHeaderSize> header,
                        std::uint16_t id) noexcept {
    return (header[2] & 0x80) != 0 && header_id(header) == id;
}

// TC: the server cut the reply to fit a UDP datagram.
inline bool is_truncated(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return (header[2] & 0x02) != 0;
}

inline std::uint16_t header_qdcount(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return static_cast<std::uint16_t>(header[4] << 8 | header[5]);
}

inline int header_rcode(std::span<const unsigned char, kHeaderSize> header) noexcept {
    return header[3] & 0x0F;
}

}  // namespace dnsq::codec
