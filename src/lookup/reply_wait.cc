#include "lookup/reply_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "lookup/query.h"

namespace dnsq {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;
constexpr std::int32_t kMicrosPerSecond = 1'000'000;

// The clock is kept as a timespec throughout: on 32-bit targets a 64-bit
// division would bring the C runtime's __divdi3 and __moddi3 (2 KiB) into
// the library.
timespec monotonic_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later_by(timespec t, std::int32_t micros) noexcept {
    t.tv_sec += static_cast<time_t>(micros / kMicrosPerSecond);
    t.tv_nsec += static_cast<long>(micros % kMicrosPerSecond) * 1000;
    if (t.tv_nsec >= kNanosPerSecond) {
        t.tv_nsec -= kNanosPerSecond;
        ++t.tv_sec;
    }
    return t;
}

// The time from now to the deadline, zero once it has passed.
timespec time_left(const timespec &deadline) noexcept {
    const timespec now = monotonic_now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += kNanosPerSecond;
        --left.tv_sec;
    }
    if (left.tv_sec < 0) return timespec{0, 0};
    return left;
}

}  // namespace

hostent *wait_for_reply(dnsq_ctx &ctx, int fd, std::int32_t timeout_us, Reason &why) noexcept {
    const timespec deadline = later_by(monotonic_now(), timeout_us < 0 ? 0 : timeout_us);
    for (;;) {
        bool none_left = true;
        if (timeout_us >= 0) {
            const timespec limit = time_left(deadline);
            none_left = limit.tv_sec == 0 && limit.tv_nsec == 0;
            pollfd p{fd, POLLIN, 0};
            const int ready = ppoll(&p, 1, &limit, nullptr);
            if (ready < 0 && errno == EINTR) continue;  // wait again for the time that is left
            if (ready < 0) {
                why = Reason::local(errno);
                return nullptr;
            }
            if (ready == 0) break;
        }
        hostent *entry = receive_reply(ctx, fd, why);
        if (!awaiting_reply(why)) return entry;
        // No wait, or none left: what was queued has been read.
        if (none_left) break;
    }
    why = Reason::no_reply(ETIMEDOUT);
    return nullptr;
}

}  // namespace dnsq
