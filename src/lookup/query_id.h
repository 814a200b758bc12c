#pragma once

#include <cstdint>

namespace dnsq {

// A fresh query identifier, uniform over 0..65535, from the kernel's
// cryptographic source: an off-path sender must not be able to guess it
// (RFC 5452 4.3). False when no randomness can be had; there is no
// predictable fallback.
bool draw_query_id(std::uint16_t &id) noexcept;

}  // namespace dnsq
