// Encoding of the one question this library asks: A records, class IN.
#pragma once

#include <cstddef>
#include <span>

#include "dnsq.h"

namespace dnsq::codec {

inline constexpr std::size_t kQuestionSize = DNSQ_QUESTION_SIZE;
inline constexpr std::size_t kMaxNameLength = DNSQ_MAX_NAME_LENGTH;

// Writes the question for `name` at the start of `out` and returns its
// length, or 0 (nothing written) when the name is refused.
std::size_t encode_question(const char *name, std::span<unsigned char, kQuestionSize> out) noexcept;

}  // namespace dnsq::codec
