// The name-server file: "#Interface <name>" sections, each followed by its
// "nameserver <address>" lines, written by another component of the router.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdio>

#include "config/server_text.h"
#include "dnsq.h"

namespace dnsq::config {

inline constexpr const char kNameserverFilePath[] = DNSQ_NAMESERVER_FILE;

// Longest line taken, line feed included. The rest of a longer line, up to
// its line feed, is dropped: it never counts as a line of its own, so a
// long value written into the file can't start a forged section.
inline constexpr std::size_t kMaxLineLength = 1024;

// How much of the file is read at most; what lies beyond is not part of it.
// A real file is a few hundred bytes; a huge one must not stall lookups.
inline constexpr std::size_t kMaxFileSize = 64 * 1024;

// One pass over `stream` from its current position, over at most
// kMaxFileSize bytes: finds the section named `ifname` (whole-name,
// case-sensitive), or the first named section when `ifname` is null, and
// writes its first two usable servers (0 for none). A line whose keyword or
// value runs on across either limit is passed over whole: its front is no
// address or name. Returns 0 when a section was chosen, -1 otherwise (both
// locations 0). Reading stops at the line that closes the chosen section; a
// read error counts as the end of the stream. `primary` and `secondary` must
// not be null.
int read_servers(std::FILE *stream, const char *ifname, in_addr_t *primary,
                 in_addr_t *secondary) noexcept;
// The same pass, keeping servers of both families as parse_server
// (server_text.h) converts them; without IPv6 lines it chooses the section
// and servers that the IPv4 pass does. A location with no server is all
// zero.
int read_servers(std::FILE *stream, const char *ifname, dnsq_addr *primary,
                 dnsq_addr *secondary) noexcept;
// Both, as one pass keeping what `families` converts.
int read_servers(std::FILE *stream, const char *ifname, Families families, dnsq_addr *primary,
                 dnsq_addr *secondary) noexcept;

// The router's file at kNameserverFilePath, read with read_servers when
// open_trusted (trusted_path.h) finds that only root or the caller can have
// placed it. Both locations are always written when not null. -1 with the
// cause in `err`: a null location (EINVAL), a path that does not resolve
// (ENOENT for no file, or another open error), a file refused (EACCES), or
// no such section (ENODATA).
int read_server_file(in_addr_t *primary, in_addr_t *secondary, const char *ifname,
                     int &err) noexcept;
// The same, keeping servers of both families: the reader of
// dnsq_get_servers.
int read_server_file(dnsq_addr *primary, dnsq_addr *secondary, const char *ifname,
                     int &err) noexcept;

}  // namespace dnsq::config
