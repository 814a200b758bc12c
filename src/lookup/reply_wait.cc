#include "lookup/reply_wait.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include "codec/header.h"

namespace dnsq {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// Datagrams read between two looks at the clock, so that a flood of junk
// can't hold the wait past its deadline.
constexpr int kReadsPerPass = 256;

std::int64_t monotonic_nanos() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

enum class Read { kReply, kDrained, kFailed };

// Reads what is queued, dropping what is not the reply. kReply leaves the
// reply's length in `len`; kFailed leaves the cause in `why`.
Read read_queued(int fd, std::uint16_t id, std::span<unsigned char, DNSQ_PACKET_SIZE> packet,
                 std::size_t &len, Reason &why) noexcept {
    for (int n = 0; n < kReadsPerPass; ++n) {
        // The area past the datagram stays zero, as the public walk expects.
        memset(packet.data(), 0, packet.size());
        const ssize_t got = recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kDrained;
            why = Reason::no_reply(errno);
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
    const std::int64_t deadline = monotonic_nanos() + std::int64_t{timeout_us} * kNanosPerMicro;
    for (;;) {
        std::int64_t left = 0;
        if (timeout_us >= 0) {
            left = deadline - monotonic_nanos();
            if (left < 0) left = 0;
            const timespec limit{static_cast<time_t>(left / kNanosPerSecond),
                                 static_cast<long>(left % kNanosPerSecond)};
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
        if (timeout_us < 0 || left == 0) break;
    }
    why = Reason::no_reply(ETIMEDOUT);
    return 0;
}

}  // namespace dnsq
