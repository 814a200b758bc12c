// The name-server file readers, IPv4 alone and both families, over any file
// content. The first input byte chooses the call: even asks for the first
// section (no name), odd asks for the name that follows it up to the first
// line feed. The rest is the file, read through a memory stream.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/nameserver_file.h"

namespace {

// A location the reader of both families wrote: all zero, or a server on
// port 53 that is IPv4 or IPv6, never v4-mapped.
bool well_formed(const dnsq_addr &addr) {
    // Byte by byte: "{}" need not zero the union past its first member.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&addr);
    switch (addr.sa.sa_family) {
        case AF_UNSPEC:
            return std::all_of(bytes, bytes + sizeof addr, [](unsigned char b) { return b == 0; });
        case AF_INET:
            return ntohs(addr.sin.sin_port) == 53 && addr.sin.sin_addr.s_addr != 0 &&
                   addr.sin.sin_addr.s_addr != INADDR_NONE;
        case AF_INET6:
            return ntohs(addr.sin6.sin6_port) == 53 &&
                   !IN6_IS_ADDR_V4MAPPED(&addr.sin6.sin6_addr) &&
                   !IN6_IS_ADDR_UNSPECIFIED(&addr.sin6.sin6_addr);
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    std::size_t rest_size = size - 1;
    std::string name;
    const bool by_name = (data[0] & 1) != 0;
    if (by_name) {
        const void *nl = memchr(rest, '\n', rest_size);
        const std::size_t len = nl != nullptr
                                    ? static_cast<std::size_t>(static_cast<const char *>(nl) - rest)
                                    : rest_size;
        name.assign(rest, len);
        rest += len;
        rest_size -= len;
    }
    // fmemopen refuses a zero size; an empty file reads the same from /dev/null.
    FILE *stream = rest_size != 0 ? fmemopen(const_cast<char *>(rest), rest_size, "r")
                                  : fopen("/dev/null", "r");
    if (stream == nullptr) abort();
    // The conversion's failure value is never a server, so it shows a
    // location that was not written.
    in_addr_t primary = INADDR_NONE;
    in_addr_t secondary = INADDR_NONE;
    const char *ifname = by_name ? name.c_str() : nullptr;
    const int rc = dnsq::config::read_servers(stream, ifname, &primary, &secondary);
    // Both locations are always written, and a failure leaves them 0.
    if (rc != 0 && rc != -1) abort();
    if (primary == INADDR_NONE || secondary == INADDR_NONE) abort();
    if (rc == -1 && (primary != 0 || secondary != 0)) abort();

    // The reader of both families chooses the same section, and without a
    // colon in the file (no IPv6 line) the same servers.
    dnsq_addr both[2];
    memset(both, 0xa5, sizeof both);
    rewind(stream);
    if (dnsq::config::read_servers(stream, ifname, &both[0], &both[1]) != rc) abort();
    fclose(stream);
    if (!well_formed(both[0]) || !well_formed(both[1])) abort();
    if (rc == -1 && (both[0].sa.sa_family != AF_UNSPEC || both[1].sa.sa_family != AF_UNSPEC))
        abort();
    if (memchr(rest, ':', rest_size) == nullptr &&
        (dnsq::config::ipv4_of(both[0]) != primary || dnsq::config::ipv4_of(both[1]) != secondary ||
         both[0].sa.sa_family == AF_INET6 || both[1].sa.sa_family == AF_INET6))
        abort();
    return 0;
}
