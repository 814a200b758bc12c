// The answer walk: the IPv4 addresses of a reply's A records.
#pragma once

#include <netdb.h>

#include <span>

namespace dnsq::codec {

// Walks the answer section of `reply`, whose size is the bound of every read
// (the packet area, or just the received datagram), and appends the address
// of each A record whose owner name is a compression pointer, or the
// question's name written out in full (in any ASCII case). The section
// starts behind the header and a question of `question_len` bytes. A record
// that would reach past the bound ends the walk. Returns 0, or -1 when an
// address block can't be allocated.
int walk_answers(std::span<const unsigned char> reply, int question_len, hostent *entry) noexcept;

}  // namespace dnsq::codec
