// The one rule for which server a lookup asks next, for every path that
// runs a lookup: the blocking calls, the non-blocking one, the command.
#pragma once

#include "dnsq.h"
#include "lookup/lookup_state.h"

namespace dnsq {

// Whether `server` is none: all zero, AF_UNSPEC.
constexpr bool is_none(const dnsq_addr &server) noexcept {
    return server.sa.sa_family == AF_UNSPEC;
}

// The server to ask after server `current` (-1: none asked yet) gave no
// entry, whatever its outcome: the primary first, then the secondary. A
// server that is none is passed over. -1 when no server is left.
constexpr int next_server(const dnsq_addr (&servers)[kServers], int current) noexcept {
    for (int i = current + 1; i < kServers; ++i)
        if (!is_none(servers[i])) return i;
    return -1;
}

}  // namespace dnsq
