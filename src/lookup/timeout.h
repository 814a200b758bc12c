#pragma once

#include <cstdint>

#include "dnsq.h"

namespace dnsq {

// The public timeout in milliseconds as the transaction's microseconds:
// 0 means 10 seconds; products beyond the 32-bit range saturate, so a long
// wait never wraps into no wait at all.
constexpr std::int32_t timeout_micros(int timeout_ms) noexcept {
    constexpr std::int64_t kDefaultMicros = std::int64_t{DNSQ_DEFAULT_TIMEOUT_MS} * 1000;
    constexpr std::int64_t kMax = INT32_MAX;
    constexpr std::int64_t kMin = INT32_MIN;
    const std::int64_t us = timeout_ms == 0 ? kDefaultMicros : std::int64_t{timeout_ms} * 1000;
    return static_cast<std::int32_t>(us > kMax ? kMax : us < kMin ? kMin : us);
}

}  // namespace dnsq
