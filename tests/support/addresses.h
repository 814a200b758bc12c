// A caller's server or source address and options, built as a test states
// them: every byte not named is zero, as a caller that cleared the struct
// leaves it.
#pragma once

#include <cstdint>

#include "dnsq.h"

namespace dnsq::test {

// The IPv4 address `text` on `port` (0: none given).
dnsq_addr v4(const char *text, std::uint16_t port = 0);

// The IPv6 address `text` on `port`, with `scope` as its scope id.
dnsq_addr v6(const char *text, std::uint16_t port = 0, std::uint32_t scope = 0);

// Options of this header's size, everything else zero: the defaults.
dnsq_options blank_options();

}  // namespace dnsq::test
