// The record types, the class and the address sizes this library reads and
// writes, each named once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dnsq.h"

namespace dnsq::codec {

inline constexpr std::uint16_t kTypeA = DNSQ_TYPE_A;        // RFC 1035 3.2.2
inline constexpr std::uint16_t kTypeAaaa = DNSQ_TYPE_AAAA;  // RFC 3596 2.1
inline constexpr std::uint16_t kTypeOpt = 41;               // RFC 6891 6.1.1
inline constexpr std::uint16_t kClassIn = 1;

inline constexpr std::size_t kIpv4Size = 4;
inline constexpr std::size_t kIpv6Size = 16;

// The address size of the records of `qtype` (A unless AAAA).
constexpr std::size_t address_size(std::uint16_t qtype) noexcept {
    return qtype == kTypeAaaa ? kIpv6Size : kIpv4Size;
}

}  // namespace dnsq::codec
