// The errors a query's socket reports (IP_RECVERR, IPV6_RECVERR), and which
// of them end the query.
#pragma once

#include <cerrno>

namespace dnsq {

// The ICMP errors that say the server can't be reached at all: nothing
// listens on its port, no route or neighbour leads to it, or (ICMPv6) a
// filter on the way refuses it. Any other (fragmentation needed, parameter
// problem, ...) is no answer either way, and the wait goes on.
constexpr bool ends_the_query(int err) noexcept {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EACCES;
}

// Takes the oldest error off the socket's error queue and returns its
// errno, or 0 when none is queued. While one is queued, poll reports
// POLLERR, so one left there would make a wait spin.
int take_queued_error(int fd) noexcept;

}  // namespace dnsq
