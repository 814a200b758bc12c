// A deadline on the monotonic clock. Kept as a timespec throughout: on 32-bit
// targets a 64-bit division would bring the C runtime's __divdi3 and
// __moddi3 (2 KiB) into the library.
#pragma once

#include <time.h>

#include <cstdint>

namespace dnsq {

timespec monotonic_now() noexcept;

// `t` moved on by `micros` (not negative).
timespec later_by(timespec t, std::int32_t micros) noexcept;

// The time from now to the deadline, zero once it has passed.
timespec time_left(const timespec &deadline) noexcept;

// The same in whole milliseconds, rounded up, for poll: a loop that waits
// this long finds the deadline passed, never a moment short of it.
int millis_left(const timespec &deadline) noexcept;

}  // namespace dnsq
