#pragma once

#include <cstdint>

namespace dnsq {

// Draws a query identifier from the kernel's random source: getrandom, or
// /dev/urandom where the kernel has no getrandom (before Linux 3.17) or its
// pool is not yet ready at early boot. False, with the cause in `err`, when
// neither gives two bytes; there is no predictable fallback.
bool draw_query_id(std::uint16_t &id, int &err) noexcept;

}  // namespace dnsq
