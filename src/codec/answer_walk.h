// The answer walk: the addresses of a reply's A or AAAA records, handed to a
// sink, so that the walk knows nothing of where they go.
#pragma once

#include <cstdint>
#include <span>

namespace dnsq::codec {

// Takes each address the walk accepts, exactly its address size of bytes.
class AddressSink {
  public:
    // False when the address can't be kept (out of memory): the walk stops.
    virtual bool take(std::span<const unsigned char> address) noexcept = 0;

  protected:
    ~AddressSink() = default;
};

// Walks the answer section of `reply`, whose size is the bound of every read
// (the packet area, or just the received datagram), and hands `sink` the
// address of each record of `qtype` (A unless AAAA) whose owner name is a
// compression pointer, or the question's name written out in full (in any
// ASCII case). An A record gives the first 4 bytes of RDATA of at least 4,
// whatever its class, as the exported walk always has; an AAAA record must
// be of class IN with RDATA of exactly 16 bytes (RFC 3596 2.2). Records of
// any other type, an OPT among them, give nothing. The section starts
// behind the header and a question of `question_len` bytes; QDCOUNT is not
// read. A record that would reach past the bound ends the walk. False when
// the sink refused an address, true otherwise.
bool walk_answers(std::span<const unsigned char> reply, int question_len, std::uint16_t qtype,
                  AddressSink &sink) noexcept;

}  // namespace dnsq::codec
