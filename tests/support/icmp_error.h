// ICMP errors about a query, as a router or this host would send them: from
// a raw socket in the sandbox, quoting the query's own IP and UDP headers,
// so that the kernel hands the error to the socket that sent the query.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "support/dns_builder.h"
#include "support/scripted_server.h"

namespace dnsq::test {

// The ICMP message of `type` and `code` quoting the IP header and the
// first 8 bytes (UDP header) of the query that `q` records, which went to
// port 53 of `server`.
Bytes icmp_error(std::uint8_t type, std::uint8_t code, const Query &q, in_addr_t server);

// Sends that message on `raw` (a SOCK_RAW IPPROTO_ICMP socket) to the
// query's source address.
void send_icmp_error(int raw, std::uint8_t type, std::uint8_t code, const Query &q,
                     in_addr_t server);

}  // namespace dnsq::test
