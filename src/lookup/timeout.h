#pragma once

#include <cstdint>

#include "dnsq.h"

namespace dnsq {

// The public timeout in milliseconds as the transaction's microseconds:
// 0 means 10 seconds; products beyond the 32-bit range saturate, so a long
// wait never wraps into no wait at all. The bounds are compared before the
// product is made, in 32 bits: 64-bit arithmetic costs a 32-bit target a
// few dozen instructions at every call.
constexpr std::int32_t timeout_micros(int timeout_ms) noexcept {
    constexpr std::int32_t kMicrosPerMilli = 1000;
    if (timeout_ms == 0) return std::int32_t{DNSQ_DEFAULT_TIMEOUT_MS} * kMicrosPerMilli;
    if (timeout_ms > INT32_MAX / kMicrosPerMilli) return INT32_MAX;
    if (timeout_ms < INT32_MIN / kMicrosPerMilli) return INT32_MIN;
    return static_cast<std::int32_t>(timeout_ms) * kMicrosPerMilli;
}

}  // namespace dnsq
