// The one answer the benchmark's responder gives: whatever A question comes
// in, the reply carries its identifier and question and one fixed A record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnsq::bench {

// The address every reply carries (192.0.2.1, a documentation address).
inline constexpr std::uint8_t kAnswerAddress[4] = {192, 0, 2, 1};

// Largest reply written: header, the largest question, one A record.
inline constexpr std::size_t kMaxReplySize = 12 + 259 + 16;

// Writes the reply to `query` into `out` and returns its length, or 0 when
// the datagram holds no readable question (it then gets no answer).
std::size_t build_reply(std::span<const unsigned char> query,
                        std::span<unsigned char, kMaxReplySize> out) noexcept;

}  // namespace dnsq::bench
