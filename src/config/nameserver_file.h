// The name-server file: "#Interface <name>" sections, each followed by its
// "nameserver <IPv4>" lines, written by another component of the router.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdio>

namespace dnsq::config {

inline constexpr const char kNameserverFilePath[] = "/tmp/resolv.conf.auto";

// Longest line read at once, line feed included; the rest of a longer line
// is read as a further line.
inline constexpr std::size_t kMaxLineLength = 1024;

// One pass over `stream` from its current position: finds the section named
// `ifname` (whole-name, case-sensitive), or the first named section when
// `ifname` is null, and writes its first two usable servers (0 for none).
// Returns 0 when a section was chosen, -1 otherwise (both locations 0).
// Reading stops at the line that closes the chosen section; a read error
// counts as the end of the stream. `primary` and `secondary` must not be null.
int read_servers(std::FILE *stream, const char *ifname, in_addr_t *primary,
                 in_addr_t *secondary) noexcept;

// The router's file at kNameserverFilePath, read with read_servers. Both
// locations are always written when not null; -1 when either is null or the
// file can't be opened.
int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname) noexcept;

}  // namespace dnsq::config
