/*
 * Assembles DNS replies byte by byte and picks the ID, question and name out of queries. A
 * ReplyBuilder gathers its parts in chained calls: each record is encoded at once into the current
 * section's buffer, while the header is written only by build(), when the counts are known.
 * Because sections are kept apart, they may be filled in any order. Nothing checks that the result
 * is valid, so that tests can make malformed replies.
 */
#include "support/dns_builder.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

namespace dnsq::test {
namespace {

// Six 16-bit fields: ID, flags and four counts, as build() writes them.
constexpr std::size_t kHeaderSize = 12;

// Network order, high byte first: 0x8180 goes out as 81 80.
void put16(Bytes &out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put32(Bytes &out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

// Where the query's QNAME ends (the offset just past its root byte), or 0.
std::size_t qname_end(const Bytes &query) {
    // For the name "a" (01 61 00) pos goes from 12 to 14, and 15 is returned. A name that runs off
    // the datagram leaves the loop and gives 0, which can't be a real end since those lie past the
    // header.
    std::size_t pos = kHeaderSize;
    while (pos < query.size()) {
        const unsigned char len = query[pos];
        if (len == 0) return pos + 1;
        if (len >= 64) return 0;  // a query never compresses its name
        pos += 1u + len;
    }
    return 0;
}

}  // namespace

// "a.bc" becomes 01 61 02 62 63 00. A trailing dot adds nothing, but an empty label in the middle
// puts a zero byte there. Label lengths aren't checked against the limit of 63.
Bytes encode_name(std::string_view dotted) {
    Bytes out;
    while (!dotted.empty()) {
        const std::size_t dot = dotted.find('.');
        const std::string_view label = dotted.substr(0, dot);
        out.push_back(static_cast<unsigned char>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    out.push_back(0);
    return out;
}

Bytes pointer(std::uint16_t offset) {
    // The two top bits mark a pointer and leave 14 for the offset, so it must be below 0x4000.
    return {static_cast<unsigned char>(0xC0 | (offset >> 8)), static_cast<unsigned char>(offset)};
}

namespace {

// The address `text` of `family` in N bytes; a test's own text that is no
// address aborts, naming `caller`.
template <std::size_t N>
std::array<unsigned char, N> address_bytes(int family, std::string_view text, const char *caller) {
    std::array<unsigned char, N> out{};
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string copy(text);
    if (inet_pton(family, copy.c_str(), out.data()) != 1) {
        std::fprintf(stderr, "%s: bad address text '%s'\n", caller, copy.c_str());
        std::abort();
    }
    return out;
}

}  // namespace

std::array<unsigned char, 4> ipv4(std::string_view dotted) {
    return address_bytes<4>(AF_INET, dotted, "ipv4");
}

std::string ipv4_text(const unsigned char *addr) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, addr, text, sizeof text) != nullptr ? text : "?";
}

std::array<unsigned char, 16> ipv6(std::string_view text) {
    return address_bytes<16>(AF_INET6, text, "ipv6");
}

std::string ipv6_text(const unsigned char *addr) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, addr, text, sizeof text) != nullptr ? text : "?";
}

ReplyBuilder &ReplyBuilder::id(std::uint16_t id) {
    id_ = id;
    return *this;
}

ReplyBuilder &ReplyBuilder::flags(std::uint16_t flags) {
    flags_ = flags;
    return *this;
}

ReplyBuilder &ReplyBuilder::ancount(std::uint16_t count) {
    ancount_ = count;
    return *this;
}

ReplyBuilder &ReplyBuilder::question(std::string_view name, std::uint16_t type,
                                     std::uint16_t klass) {
    Bytes q = encode_name(name);
    put16(q, type);
    put16(q, klass);
    return question_bytes(std::move(q));
}

ReplyBuilder &ReplyBuilder::question_bytes(Bytes question) {
    question_ = std::move(question);
    // This flag, not the bytes, decides QDCOUNT: an empty question still counts as one.
    has_question_ = true;
    return *this;
}

ReplyBuilder &ReplyBuilder::echo(const Bytes &query) {
    id(query_id(query));
    return question_bytes(query_question(query));
}

ReplyBuilder &ReplyBuilder::record(const Bytes &owner, std::uint16_t type, std::uint16_t klass,
                                   std::uint32_t ttl, const Bytes &rdata,
                                   std::optional<std::uint16_t> rdlength) {
    Bytes &out = sections_[section_];
    out.insert(out.end(), owner.begin(), owner.end());
    put16(out, type);
    put16(out, klass);
    put32(out, ttl);
    // Only the length field can lie; the rdata below is always appended whole.
    put16(out, rdlength.value_or(static_cast<std::uint16_t>(rdata.size())));
    out.insert(out.end(), rdata.begin(), rdata.end());
    ++records_[section_];
    return *this;
}

ReplyBuilder &ReplyBuilder::a(std::string_view address, const Bytes &owner) {
    const auto addr = ipv4(address);
    return record(owner, kTypeA, kClassIn, 3600, Bytes(addr.begin(), addr.end()));
}

ReplyBuilder &ReplyBuilder::aaaa(std::string_view address, const Bytes &owner) {
    const auto addr = ipv6(address);
    return record(owner, kTypeAaaa, kClassIn, 3600, Bytes(addr.begin(), addr.end()));
}

ReplyBuilder &ReplyBuilder::opt(std::uint8_t extended_rcode, std::uint16_t payload,
                                std::uint8_t version) {
    // Extended RCODE 1 with version 0 gives 0x01000000; the low 16 bits, the OPT flags, stay zero.
    const std::uint32_t ttl = static_cast<std::uint32_t>(extended_rcode) << 24 |
                              static_cast<std::uint32_t>(version) << 16;
    return record({0}, kTypeOpt, payload, ttl, {});
}

ReplyBuilder &ReplyBuilder::in(Section section) {
    // The enum's order is the wire order and indexes both sections_ and records_.
    section_ = static_cast<std::size_t>(section);
    return *this;
}

ReplyBuilder &ReplyBuilder::raw(const Bytes &bytes) {
    Bytes &out = sections_[section_];
    out.insert(out.end(), bytes.begin(), bytes.end());
    return *this;
}

ReplyBuilder &ReplyBuilder::pad_to(std::size_t size) {
    pad_to_ = size;
    return *this;
}

Bytes ReplyBuilder::build() const {
    Bytes out;
    put16(out, id_);
    put16(out, flags_);
    put16(out, has_question_ ? 1 : 0);
    // The override touches this count alone; the other two always tell the records added.
    put16(out, ancount_.value_or(records_[0]));
    put16(out, records_[1]);
    put16(out, records_[2]);
    out.insert(out.end(), question_.begin(), question_.end());
    for (const Bytes &section : sections_) out.insert(out.end(), section.begin(), section.end());
    // Only ever grows the datagram: a reply already longer than pad_to_ is not cut.
    if (out.size() < pad_to_) out.resize(pad_to_, 0);
    return out;
}

std::uint16_t query_id(const Bytes &query) {
    if (query.size() < 2) return 0;
    return static_cast<std::uint16_t>(query[0] << 8 | query[1]);
}

Bytes query_question(const Bytes &query) {
    const std::size_t end = qname_end(query);
    // The 4 bytes are QTYPE and QCLASS. With the name "a", end is 15, so the query needs 19 bytes
    // and bytes 12 to 18 are returned.
    if (end == 0 || query.size() < end + 4) return {};
    using Diff = Bytes::difference_type;
    return Bytes(query.begin() + static_cast<Diff>(kHeaderSize),
                 query.begin() + static_cast<Diff>(end + 4));
}

std::string query_name(const Bytes &query) {
    // Must come first: the loop below has no bounds check and relies on a root byte being there.
    if (qname_end(query) == 0) return "";
    std::string name;
    for (std::size_t pos = kHeaderSize; query[pos] != 0; pos += 1u + query[pos]) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char *>(&query[pos + 1]), query[pos]);
    }
    return name;
}

}  // namespace dnsq::test
