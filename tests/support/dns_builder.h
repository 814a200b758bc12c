// Building DNS reply datagrams for tests, and reading the few fields of a
// query that a test or a scripted server needs.
//
//   Bytes reply = ReplyBuilder()
//                     .echo(query)               // its ID and question
//                     .a("10.0.0.1")             // owner C0 0C
//                     .record(encode_name("x"), 5, 1, 60, encode_name("y"))
//                     .build();
//
// Records and raw bytes land in the answer section (or the one in() names)
// in the order they are added. ANCOUNT counts the answers added unless
// ancount() overrides it;
// QDCOUNT is 1 once a question is set. Malformed replies: lie with ancount()
// or rdlength, append raw(), or write the bytes by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dnsq::test {

using Bytes = std::vector<unsigned char>;

// Flags of a plain answer: QR, RD and RA set, RCODE 0.
inline constexpr std::uint16_t kAnswerFlags = 0x8180;
// The same with TC set: the answer did not fit.
inline constexpr std::uint16_t kTruncatedFlags = kAnswerFlags | 0x0200;
// The same with RCODE `rcode` (0 to 15).
constexpr std::uint16_t rcode_flags(unsigned rcode) {
    return static_cast<std::uint16_t>(kAnswerFlags | (rcode & 0x0F));
}
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeCname = 5;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeOpt = 41;
inline constexpr std::uint16_t kClassIn = 1;

// Length-prefixed labels and the root byte; "" gives the root name alone.
Bytes encode_name(std::string_view dotted);
// A 2-byte compression pointer to `offset` (C0 0C for the question's name).
Bytes pointer(std::uint16_t offset = 12);
// The 4 wire bytes of a dotted-quad address.
std::array<unsigned char, 4> ipv4(std::string_view dotted);
// The dotted-quad text of 4 wire bytes.
std::string ipv4_text(const unsigned char *addr);
// The 16 wire bytes of an IPv6 address text, and the text of 16 bytes.
std::array<unsigned char, 16> ipv6(std::string_view text);
std::string ipv6_text(const unsigned char *addr);

// The sections a record can be added to.
enum class Section { kAnswer, kAuthority, kAdditional };

class ReplyBuilder {
  public:
    ReplyBuilder &id(std::uint16_t id);
    ReplyBuilder &flags(std::uint16_t flags);  // default kAnswerFlags
    ReplyBuilder &ancount(std::uint16_t count);
    // QNAME of `name`, then QTYPE and QCLASS.
    ReplyBuilder &question(std::string_view name, std::uint16_t type = kTypeA,
                           std::uint16_t klass = kClassIn);
    // The question section exactly as given.
    ReplyBuilder &question_bytes(Bytes question);
    // The query's ID and its question section, byte for byte.
    ReplyBuilder &echo(const Bytes &query);
    // A resource record; RDLENGTH is the size of `rdata` unless `rdlength`
    // says otherwise (a record that lies about its length).
    ReplyBuilder &record(const Bytes &owner, std::uint16_t type, std::uint16_t klass,
                         std::uint32_t ttl, const Bytes &rdata,
                         std::optional<std::uint16_t> rdlength = std::nullopt);
    // An A record of class IN, TTL 3600.
    ReplyBuilder &a(std::string_view address, const Bytes &owner = pointer());
    // An AAAA record of class IN, TTL 3600.
    ReplyBuilder &aaaa(std::string_view address, const Bytes &owner = pointer());
    // An OPT record (RFC 6891): root owner, the payload size as CLASS, the
    // extended RCODE in the TTL's top byte, then the version; no options.
    ReplyBuilder &opt(std::uint8_t extended_rcode = 0, std::uint16_t payload = 1232,
                      std::uint8_t version = 0);
    // The section that record(), a(), aaaa(), opt() and raw() add to from
    // here on (the answer section until told otherwise); each section's
    // count is the records added to it.
    ReplyBuilder &in(Section section);
    // Bytes appended to the current section as they are; not counted.
    ReplyBuilder &raw(const Bytes &bytes);
    // Zero bytes at the end until the datagram has `size` bytes.
    ReplyBuilder &pad_to(std::size_t size);

    Bytes build() const;

  private:
    std::uint16_t id_ = 0;
    std::uint16_t flags_ = kAnswerFlags;
    std::optional<std::uint16_t> ancount_;
    std::uint16_t records_[3] = {};
    bool has_question_ = false;
    Bytes question_;
    Bytes sections_[3];
    std::size_t section_ = 0;
    std::size_t pad_to_ = 0;
};

// The ID of a query (0 for a datagram shorter than 2 bytes).
std::uint16_t query_id(const Bytes &query);
// The question section of a query (its QNAME, QTYPE and QCLASS), or empty
// when the datagram holds no well-formed question.
Bytes query_question(const Bytes &query);
// The query's QNAME as dotted text ("" for the root or a malformed name).
std::string query_name(const Bytes &query);

}  // namespace dnsq::test
