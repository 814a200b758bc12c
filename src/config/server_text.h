// One name server as text: what a "nameserver" line of the name-server file
// holds, or a server given on a command line.
#pragma once

#include <cstring>

#include "dnsq.h"

namespace dnsq::config {

// The port every server is asked on.
inline constexpr unsigned kServerPort = 53;

enum class Families {
    kIpv4,  // the 1.0 reader: IPv6 text converts to nothing
    kBoth,
};

// Converts `text` into a server on port 53, and says whether it names one:
// - IPv4 in any form inet_addr takes ("127.1" and octal parts too), tried
//   first; 255.255.255.255 and text that doesn't convert name none;
// - with kBoth, IPv6 as inet_pton takes it, then an optional "%scope": a
//   number, or a device name turned into its index. A scope of 0 or none
//   leaves the index 0, for the lookup to fill from its device. An empty
//   scope, a device of 16 or more characters or one that doesn't exist
//   (today), and a v4-mapped address (an IPv4 server is written as IPv4)
//   name none.
// The unspecified address (0.0.0.0, ::) names a server that is never asked:
// true, and `out` all zero. `out` is written only when true.
bool parse_server(const char *text, Families families, dnsq_addr &out) noexcept;

// Sets every byte of `addr` to zero. "= {}" zeroes the union's first
// member, and clang leaves the bytes past it (most of sin6) as they were.
inline void clear(dnsq_addr &addr) noexcept {
    std::memset(&addr, 0, sizeof addr);
}

// The IPv4 server `addr` holds, in network byte order; 0 for none or IPv6.
inline in_addr_t ipv4_of(const dnsq_addr &addr) noexcept {
    return addr.sa.sa_family == AF_INET ? addr.sin.sin_addr.s_addr : 0;
}

}  // namespace dnsq::config
