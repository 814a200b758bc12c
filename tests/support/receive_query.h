// The server's side of a query to an IPv6 socket of the test's own: the
// datagram the query sent, and where it came from, so that the test can
// answer it or forge an error about it.
#pragma once

#include <netinet/in.h>

#include "support/dns_builder.h"

namespace dnsq::test {

// Waits up to `wait_ms` for one datagram on `s` and receives it into
// `query`, its sender into `from`. Fails the test (a fatal failure: wrap
// the call in ASSERT_NO_FATAL_FAILURE) when none comes or it is shorter
// than a DNS header.
void receive_query6(int s, int wait_ms, Bytes &query, sockaddr_in6 &from);

}  // namespace dnsq::test
