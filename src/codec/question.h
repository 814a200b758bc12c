// Encoding of the one question this library asks: A or AAAA records,
// class IN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/records.h"

#include "dnsq.h"

namespace dnsq::codec {

inline constexpr std::size_t kQuestionSize = DNSQ_QUESTION_SIZE;
inline constexpr std::size_t kMaxNameLength = DNSQ_MAX_NAME_LENGTH;

// Writes the question for the `qtype` records of `name` at the start of
// `out` and returns its length, or 0 (nothing written) when the name is
// refused.
std::size_t encode_question(const char *name, std::uint16_t qtype,
                            std::span<unsigned char, kQuestionSize> out) noexcept;
inline std::size_t encode_question(const char *name,
                                   std::span<unsigned char, kQuestionSize> out) noexcept {
    return encode_question(name, kTypeA, out);
}

// Whether `reply` (a datagram of at least a header) asks the question that
// was sent, `question` as encode_question wrote it: the same bytes behind
// its header, the name in any ASCII case. A reply without a question
// (QDCOUNT 0), as some servers send an error, is taken to ask it only when
// `rcode`, its RCODE as the caller judges the reply (the header's, or with
// a query that carried OPT the one the reply's OPT extends, so that a
// BADVERS without a question counts as the error it is), is an error other
// than NXDOMAIN.
bool asks_question(std::span<const unsigned char> reply, std::span<const unsigned char> question,
                   int rcode) noexcept;

}  // namespace dnsq::codec
