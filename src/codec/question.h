// Encoding of the one question this library asks: A records, class IN.
#pragma once

#include <cstddef>
#include <span>

#include "dnsq.h"

namespace dnsq::codec {

inline constexpr std::size_t kQuestionSize = DNSQ_QUESTION_SIZE;
// A QNAME holds at most 255 bytes: 253 characters, a leading length and the root.
inline constexpr std::size_t kMaxNameLength = 253;

// Writes the question for `name` at the start of `out` and returns its
// length, or 0 (nothing written) when the name is refused.
std::size_t encode_question(const char *name, std::span<unsigned char, kQuestionSize> out) noexcept;

}  // namespace dnsq::codec
