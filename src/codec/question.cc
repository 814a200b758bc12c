#include "codec/question.h"

#include <string.h>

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

// Not empty (a leading dot, or two in a row), and not too long.
bool label_fits(std::size_t length) {
    return length != 0 && length <= kMaxLabelLength;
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

// One pass over the name, into a buffer of the function's own: a name is
// refused (empty, too long, with an empty label or one of more than 63
// bytes) only once it has been read, and a refused name leaves `out` as
// it was. One final dot marks an absolute name and is not encoded.
std::size_t encode_question(const char *name, std::uint16_t qtype,
                            std::span<unsigned char, kQuestionSize> out) noexcept {
    if (name == nullptr) return 0;
    // Labels as length-prefixed runs (RFC 1035 3.1): character n goes to
    // byte n + 1, and each dot becomes the length slot of the label after it.
    // A label's length is checked once, where it ends, not per character.
    unsigned char q[kQuestionSize];
    std::size_t n = 0;
    std::size_t slot = 0;
    for (;; ++n) {
        const char c = name[n];
        if (ends_name(c)) break;
        if (n > kMaxNameLength) return 0;  // too long even with a final dot dropped
        // A dot's byte is the next label's slot, written once that label ends.
        q[n + 1] = static_cast<unsigned char>(c);
        if (c == '.') {
            if (!label_fits(n - slot)) return 0;
            q[slot] = static_cast<unsigned char>(n - slot);
            slot = n + 1;
        }
    }
    const std::size_t label = n - slot;
    if (label != 0) {
        if (!label_fits(label)) return 0;
        q[slot] = static_cast<unsigned char>(label);
    } else if (n-- == 0) {  // empty; otherwise the final dot, whose slot is the root's
        return 0;
    }
    if (n > kMaxNameLength) return 0;
    q[n + 1] = 0;  // the root label ends QNAME
    q[n + 2] = static_cast<unsigned char>(qtype >> 8);
    q[n + 3] = static_cast<unsigned char>(qtype);
    q[n + 4] = static_cast<unsigned char>(kClassIn >> 8);
    q[n + 5] = static_cast<unsigned char>(kClassIn);
    memcpy(out.data(), q, n + 6);
    return n + 6;
}

// The length bytes and the fixed fields hold no letter, so folding every
// byte compares the name alone without case.
bool asks_question(std::span<const unsigned char> reply, std::span<const unsigned char> question,
                   int rcode) noexcept {
    if (header_qdcount(reply.first<kHeaderSize>()) == 0) return says_error_alone(rcode);
    if (reply.size() < kHeaderSize + question.size()) return false;
    const unsigned char *asked = reply.data() + kHeaderSize;
    // Servers echo the question byte for byte: compared whole first, byte
    // by byte without case only where they don't.
    if (memcmp(asked, question.data(), question.size()) == 0) return true;
    for (std::size_t i = 0; i < question.size(); ++i)
        if (ascii_lower(asked[i]) != ascii_lower(question[i])) return false;
    return true;
}

}  // namespace dnsq::codec
