/*
 * Turns a relative timeout into an absolute point on the monotonic clock, and that point back into
 * the time remaining, with seconds and nanoseconds carried separately.
 */
#include "lookup/deadline.h"

namespace dnsq {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;
constexpr long kNanosPerMilli = 1'000'000;
constexpr std::int32_t kMicrosPerSecond = 1'000'000;

}  // namespace

timespec monotonic_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later_by(timespec t, std::int32_t micros) noexcept {
    t.tv_sec += static_cast<time_t>(micros / kMicrosPerSecond);
    // Both parts are below a second, so their sum stays under 2,000,000,000, which a 32-bit long
    // holds, and one carry is enough.
    t.tv_nsec += static_cast<long>(micros % kMicrosPerSecond) * 1000;
    if (t.tv_nsec >= kNanosPerSecond) {
        t.tv_nsec -= kNanosPerSecond;
        ++t.tv_sec;
    }
    return t;
}

timespec time_left(const timespec &deadline) noexcept {
    const timespec now = monotonic_now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    // Borrows a second: 5.2 s less 3.9 s is first 2 s and -700,000,000 ns, then 1 s and
    // 300,000,000 ns.
    if (left.tv_nsec < 0) {
        left.tv_nsec += kNanosPerSecond;
        --left.tv_sec;
    }
    // After the borrow the sign of tv_sec alone tells a passed deadline: 0.1 s late reads -1 s and
    // 900,000,000 ns.
    if (left.tv_sec < 0) return timespec{0, 0};
    return left;
}

// With 1 s and 1 ns left this gives 1001; only a remainder of exactly zero gives 0.
int millis_left(const timespec &deadline) noexcept {
    const timespec left = time_left(deadline);
    // At most INT32_MAX microseconds ahead, so the sum fits an int.
    return static_cast<int>(left.tv_sec) * 1000 +
           static_cast<int>((left.tv_nsec + kNanosPerMilli - 1) / kNanosPerMilli);
}

}  // namespace dnsq
