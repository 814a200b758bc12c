// The options of one query, as the library runs them: checked once from the
// caller's dnsq_options, and the server's address made ready to connect to.
#pragma once

#include <cstdint>

#include "dnsq.h"

namespace dnsq {

struct QueryOptions {
    std::uint16_t qtype = DNSQ_TYPE_A;
    bool edns = false;             // send an OPT record
    std::uint32_t mark = 0;        // SO_MARK; 0: not set
    std::int32_t timeout_ms = 0;   // as the public calls take it
    const char *device = nullptr;  // null: SO_BINDTODEVICE not set
    dnsq_addr source{};            // AF_UNSPEC: no bind
};

// The options of the 1.1 calls: type A, no EDNS, IPv4, `device` as given
// ("" still binds to no device, as those calls always did).
constexpr QueryOptions legacy_options(const char *device) noexcept {
    QueryOptions o;
    o.device = device;
    return o;
}

// Turns the caller's options (null: the defaults) into `out`. Returns 0, or
// EINVAL (or ENODEV for a link-local source's unknown device) with `out`
// untouched, by the rules of dnsq_options in the header.
int check_options(const dnsq_options *opts, QueryOptions &out) noexcept;

// Checks `server` against the checked options and writes the address to
// connect to into `out`: port 53 for port 0, and a link-local IPv6 server's
// scope 0 filled with the device's index. Returns 0, EINVAL (null, neither
// family, the unspecified address, v4-mapped, a source of the other family,
// link-local with no scope and no device) or ENODEV (no such device).
int check_server(const dnsq_addr *server, const QueryOptions &opts, dnsq_addr &out) noexcept;

}  // namespace dnsq
