#include "lookup/reply_wait.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "codec/header.h"

namespace dnsq {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000;
constexpr std::int32_t kMicrosPerSecond = 1'000'000;

// Datagrams read between two looks at the clock, so that a flood of junk
// can't hold the wait past its deadline.
constexpr int kReadsPerPass = 256;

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

// The ICMP errors that say the server can't be reached at all: nothing
// listens on its port, or no route or neighbour leads to it.
bool ends_the_wait(int err) noexcept {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH;
}

// Takes the oldest ICMP error off the socket's error queue (IP_RECVERR
// queues each one); false when none was queued. While one is queued, poll
// reports POLLERR, so one left there would make the wait spin.
bool drop_queued_error(int fd) noexcept {
    msghdr msg{};
    return recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0;
}

enum class Read { kReply, kDrained, kFailed };

// Reads what is queued, dropping what is not the reply. kReply leaves the
// reply's length in `len`; kFailed leaves the cause in `why`.
Read read_queued(int fd, std::uint16_t id, std::span<unsigned char, DNSQ_PACKET_SIZE> packet,
                 std::size_t &len, Reason &why) noexcept {
    for (int n = 0; n < kReadsPerPass; ++n) {
        // No clearing first: only the datagram's own bytes are read after.
        const ssize_t got = recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kDrained;
            // Another ICMP error (fragmentation needed, say) is no answer
            // either way: the wait goes on. An error that was never queued
            // is the socket's own, and ends it.
            const int err = errno;
            if (!ends_the_wait(err) && drop_queued_error(fd)) continue;
            why = Reason::no_reply(err);
            return Read::kFailed;
        }
        if (static_cast<std::size_t>(got) < codec::kHeaderSize) continue;
        const auto header = std::span<const unsigned char>(packet).first<codec::kHeaderSize>();
        if (!codec::is_reply_to(header, id)) continue;
        // The first reply to the query decides, whatever its RCODE.
        const int rcode = codec::header_rcode(header);
        if (rcode != codec::kRcodeNoError) {
            why = Reason::dns(rcode == codec::kRcodeNameError       ? HOST_NOT_FOUND
                              : rcode == codec::kRcodeServerFailure ? TRY_AGAIN
                                                                    : NO_RECOVERY);
            return Read::kFailed;
        }
        len = static_cast<std::size_t>(got);
        return Read::kReply;
    }
    return Read::kDrained;
}

}  // namespace

std::size_t wait_for_reply(int fd, std::uint16_t id, std::int32_t timeout_us,
                           std::span<unsigned char, DNSQ_PACKET_SIZE> packet,
                           Reason &why) noexcept {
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
                return 0;
            }
            if (ready == 0) break;
        }
        std::size_t len = 0;
        switch (read_queued(fd, id, packet, len, why)) {
            case Read::kReply:
                return len;
            case Read::kFailed:
                return 0;
            case Read::kDrained:
                break;
        }
        // No wait, or none left: what was queued has been read.
        if (none_left) break;
    }
    why = Reason::no_reply(ETIMEDOUT);
    return 0;
}

}  // namespace dnsq
