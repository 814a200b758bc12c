// The packet area of a context while its query is in flight, by name: the
// query as sent (header, question, OPT record), then what the reply needs.
// The one place that knows where each part lies. Replies are read beside
// the context, so none of it is overwritten before the query decides.
#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/header.h"
#include "codec/opt.h"
#include "codec/question.h"
#include "dnsq.h"
#include "hostent/hostent_internal.h"

namespace dnsq {

// Which socket a query went out on, exactly (see socket_identity.h).
struct SocketId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

class ContextView {
  public:
    explicit ContextView(dnsq_ctx &ctx) noexcept : p_(ctx.packet) {}

    std::span<unsigned char, codec::kHeaderSize> header() const noexcept {
        return std::span<unsigned char, codec::kHeaderSize>(p_, codec::kHeaderSize);
    }
    std::uint16_t id() const noexcept { return codec::header_id(header()); }

    // Room for the largest question, straight behind the header.
    std::span<unsigned char, codec::kQuestionSize> question_room() const noexcept {
        return std::span<unsigned char, codec::kQuestionSize>(p_ + codec::kHeaderSize,
                                                              codec::kQuestionSize);
    }
    std::span<const unsigned char> question() const noexcept {
        return {p_ + codec::kHeaderSize, question_length()};
    }
    std::size_t question_length() const noexcept {
        return static_cast<std::size_t>(p_[kQuestionLengthAt] << 8 | p_[kQuestionLengthAt + 1]);
    }
    void set_question_length(std::size_t length) noexcept {
        p_[kQuestionLengthAt] = static_cast<unsigned char>(length >> 8);
        p_[kQuestionLengthAt + 1] = static_cast<unsigned char>(length);
    }
    // The QTYPE the question asks, from its last 4 bytes (QTYPE, QCLASS).
    std::uint16_t qtype() const noexcept {
        const unsigned char *q = p_ + codec::kHeaderSize + question_length() - 4;
        return static_cast<std::uint16_t>(q[0] << 8 | q[1]);
    }

    // The OPT record goes right behind the question, inside the query.
    std::span<unsigned char, codec::kOptSize> opt_room() const noexcept {
        return std::span<unsigned char, codec::kOptSize>(
            p_ + codec::kHeaderSize + question_length(), codec::kOptSize);
    }
    // The bytes to send: with the OPT record while the query carries one.
    std::span<const unsigned char> query() const noexcept {
        return {p_, codec::kHeaderSize + question_length() + (sends_opt() ? codec::kOptSize : 0)};
    }

    bool in_flight() const noexcept { return p_[kFlagAt] == kInFlight; }
    void set_in_flight(bool on) noexcept { p_[kFlagAt] = on ? kInFlight : 0; }

    // EDNS0 asked for (kept for each server asked), and whether the query
    // now in flight carries OPT (cleared when it is asked again without).
    bool wants_opt() const noexcept { return (p_[kEdnsAt] & kWantsOpt) != 0; }
    bool sends_opt() const noexcept { return (p_[kEdnsAt] & kSendsOpt) != 0; }
    void set_wants_opt(bool on) noexcept { p_[kEdnsAt] = on ? kWantsOpt : 0; }
    void set_sends_opt(bool on) noexcept {
        p_[kEdnsAt] =
            static_cast<unsigned char>(on ? p_[kEdnsAt] | kSendsOpt : p_[kEdnsAt] & ~kSendsOpt);
    }

    int socket() const noexcept {
        int fd = 0;
        memcpy(&fd, p_ + kSocketAt, sizeof fd);
        return fd;
    }
    void set_socket(int fd) noexcept { memcpy(p_ + kSocketAt, &fd, sizeof fd); }

    SocketId socket_id() const noexcept {
        SocketId id;
        memcpy(&id, p_ + kSocketIdAt, sizeof id);
        return id;
    }
    void set_socket_id(const SocketId &id) noexcept { memcpy(p_ + kSocketIdAt, &id, sizeof id); }

    // The name as the caller gave it, NUL-terminated, for the entry's h_name,
    // and its length, so that the entry needn't measure it again.
    const char *name() const noexcept { return reinterpret_cast<const char *>(p_ + kNameAt); }
    std::size_t name_length() const noexcept {
        return static_cast<std::size_t>(p_[kNameLengthAt] << 8 | p_[kNameLengthAt + 1]);
    }
    void set_name(const char *name, std::size_t length) noexcept {
        memcpy(p_ + kNameAt, name, length);
        p_[kNameAt + length] = 0;
        p_[kNameLengthAt] = static_cast<unsigned char>(length >> 8);
        p_[kNameLengthAt + 1] = static_cast<unsigned char>(length);
    }

  private:
    static constexpr std::size_t kQueryEnd =
        codec::kHeaderSize + codec::kQuestionSize + codec::kOptSize;
    static constexpr std::size_t kFlagAt = kQueryEnd;
    static constexpr std::size_t kEdnsAt = kFlagAt + 1;
    static constexpr std::size_t kQuestionLengthAt = kEdnsAt + 1;  // 2 bytes, big-endian
    static constexpr std::size_t kSocketAt = kQuestionLengthAt + 2;
    static constexpr std::size_t kSocketIdAt = kSocketAt + sizeof(int);
    static constexpr std::size_t kNameLengthAt = kSocketIdAt + sizeof(SocketId);  // 2 bytes
    static constexpr std::size_t kNameAt = kNameLengthAt + 2;
    static_assert(kNameAt + kNameBlockSize <= DNSQ_PACKET_SIZE);

    // A zeroed context never holds it; a decided query clears it.
    static constexpr unsigned char kInFlight = 0x5A;
    static constexpr unsigned char kWantsOpt = 0x1;
    static constexpr unsigned char kSendsOpt = 0x2;

    unsigned char *p_;
};

}  // namespace dnsq
