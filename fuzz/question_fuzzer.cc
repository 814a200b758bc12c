// The question encoder over any name of up to 2 KiB, for A and AAAA. The name sits in a heap
// block of exactly its size and the question buffer in one of exactly 259
// bytes, so a read or write past either is caught. The buffer starts out
// filled with a marker: the result must be the count of bytes written, and a
// refused name must leave every byte as it was.
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "codec/question.h"
#include "dnsq.h"

namespace {

constexpr std::size_t kMaxInput = 2048;
constexpr unsigned char kMarker = 0xA5;
constexpr std::size_t kTypeClassSize = 4;

// The name as the encoder must see it: up to its first NUL or slash, with
// one final dot dropped.
std::string_view expected_name(const char *name) {
    std::string_view text(name);
    text = text.substr(0, text.find('/'));
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// Reads the labels back and compares them with the name, so that every
// accepted name has exactly one reading.
void check_question(const unsigned char *q, std::size_t len, const char *name,
                    std::uint16_t qtype) {
    if (len < 7 || len > DNSQ_QUESTION_SIZE) abort();
    for (std::size_t i = len; i < DNSQ_QUESTION_SIZE; ++i)
        if (q[i] != kMarker) abort();
    const std::string_view want = expected_name(name);
    const std::size_t qname_end = len - kTypeClassSize;
    std::size_t pos = 0;
    std::size_t matched = 0;
    while (q[pos] != 0) {
        const std::size_t label = q[pos];
        if (label > 63) abort();  // a length byte of the reserved kinds
        if (pos + 1 + label >= qname_end) abort();
        if (pos != 0) {
            if (matched >= want.size() || want[matched] != '.') abort();
            ++matched;
        }
        const std::string_view got(reinterpret_cast<const char *>(q + pos + 1), label);
        if (got.find('.') != std::string_view::npos) abort();
        if (want.substr(matched, label) != got) abort();
        matched += label;
        pos += 1 + label;
    }
    if (pos + 1 != qname_end || matched != want.size()) abort();
    const unsigned char type_class[kTypeClassSize] = {static_cast<unsigned char>(qtype >> 8),
                                                      static_cast<unsigned char>(qtype), 0, 1};
    if (memcmp(q + qname_end, type_class, kTypeClassSize) != 0) abort();  // the type, IN
}

void check_refused(const unsigned char *q) {
    for (std::size_t i = 0; i < DNSQ_QUESTION_SIZE; ++i)
        if (q[i] != kMarker) abort();
}

// The exported call asks for A; the internal one for the type given.
void encode(const char *name, bool exported, std::uint16_t qtype) {
    auto *q = static_cast<unsigned char *>(malloc(DNSQ_QUESTION_SIZE));
    memset(q, kMarker, DNSQ_QUESTION_SIZE);
    std::size_t len = 0;
    if (exported) {
        const int16_t got = construct_query_field(name, q);
        if (got < 0) abort();
        len = static_cast<std::size_t>(got);
    } else {
        len = dnsq::codec::encode_question(
            name, qtype, std::span<unsigned char, DNSQ_QUESTION_SIZE>(q, DNSQ_QUESTION_SIZE));
    }
    if (len == 0)
        check_refused(q);
    else
        check_question(q, len, name, qtype);
    free(q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > kMaxInput) return 0;
    auto *name = static_cast<char *>(malloc(size + 1));
    if (size != 0) memcpy(name, data, size);
    name[size] = '\0';
    encode(name, false, dnsq::codec::kTypeA);
    encode(name, false, dnsq::codec::kTypeAaaa);
    encode(name, true, dnsq::codec::kTypeA);
    free(name);
    return 0;
}
