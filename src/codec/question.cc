#include "codec/question.h"

#include <cstdint>

#include "codec/ascii.h"
#include "codec/header.h"
#include "codec/records.h"

namespace dnsq::codec {
namespace {

// The name ends at its first NUL or slash: a slash starts what a URL-like
// caller appended (a path), never part of the host.
bool ends_name(char c) {
    return c == '\0' || c == '/';
}

// A label's length byte leaves 6 bits for it (RFC 1035 2.3.4): a longer
// label would be sent as a malformed length that servers refuse.
constexpr std::size_t kMaxLabelLength = DNSQ_MAX_LABEL_LENGTH;

// Length of the name to encode, or 0 when it must be refused: empty, too
// long, holding an empty label or one of more than 63 bytes. One final dot
// marks an absolute name and is not encoded. Looks at no more than
// kMaxNameLength + 2 characters.
std::size_t encodable_length(const char *name) {
    std::size_t n = 0;
    std::size_t label = 0;
    for (; !ends_name(name[n]); ++n) {
        if (n > kMaxNameLength) return 0;  // too long even with a final dot dropped
        if (name[n] == '.') {
            if (label == 0) return 0;  // leading dot or two in a row
            label = 0;
        } else if (++label > kMaxLabelLength) {
            return 0;
        }
    }
    if (n > 0 && label == 0) --n;  // the final dot of an absolute name
    if (n == 0 || n > kMaxNameLength) return 0;
    return n;
}

// What a reply without a question may decide: an error that ends the query
// (FORMERR, SERVFAIL, NOTIMP, REFUSED ..., as servers send them). NOERROR
// and NXDOMAIN speak of a name, and a reply that names none tells nothing
// of the one asked; its answers would be read where it never said a
// question stood.
bool says_error_alone(int rcode) {
    return rcode != kRcodeNoError && rcode != kRcodeNameError;
}

}  // namespace

std::size_t encode_question(const char *name, std::uint16_t qtype,
                            std::span<unsigned char, kQuestionSize> out) noexcept {
    if (name == nullptr) return 0;
    const std::size_t n = encodable_length(name);
    if (n == 0) return 0;
    // Labels as length-prefixed runs (RFC 1035 3.1): each dot becomes the
    // length slot of the label after it.
    std::size_t slot = 0;
    unsigned char count = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (name[k] == '.') {
            out[slot] = count;
            slot = k + 1;
            count = 0;
        } else {
            out[k + 1] = static_cast<unsigned char>(name[k]);
            ++count;
        }
    }
    out[slot] = count;
    out[n + 1] = 0;  // the root label ends QNAME
    out[n + 2] = static_cast<unsigned char>(qtype >> 8);
    out[n + 3] = static_cast<unsigned char>(qtype);
    out[n + 4] = static_cast<unsigned char>(kClassIn >> 8);
    out[n + 5] = static_cast<unsigned char>(kClassIn);
    return n + 6;
}

// The length bytes and the fixed fields hold no letter, so folding every
// byte compares the name alone without case.
bool asks_question(std::span<const unsigned char> reply,
                   std::span<const unsigned char> question) noexcept {
    const auto header = reply.first<kHeaderSize>();
    if (header_qdcount(header) == 0) return says_error_alone(header_rcode(header));
    if (reply.size() < kHeaderSize + question.size()) return false;
    for (std::size_t i = 0; i < question.size(); ++i)
        if (ascii_lower(reply[kHeaderSize + i]) != ascii_lower(question[i])) return false;
    return true;
}

}  // namespace dnsq::codec
