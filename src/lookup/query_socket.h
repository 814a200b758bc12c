// The socket one query goes out on, set up as its options say.
#pragma once

#include "dnsq.h"
#include "lookup/query_options.h"

namespace dnsq {

// Opens a UDP socket of the server's family, non-blocking and close-on-exec,
// that hears ICMP errors, then binds it to the device, sets the mark and
// binds the source as `opts` asks, and connects it to `server` (checked by
// check_server). Returns the socket, or -1 with the failed call's errno in
// `err` (EPERM for a mark without CAP_NET_ADMIN, EADDRNOTAVAIL for a source
// that is not this host's): nothing asked for is ever left out.
int open_query_socket(const dnsq_addr &server, const QueryOptions &opts, int &err) noexcept;

}  // namespace dnsq
