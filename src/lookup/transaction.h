// One query transaction: one query to one server, one wait, one reply.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>

namespace dnsq {

// Returns a new host entry with the addresses of the server's reply, or null.
// Everything it acquired is released before a null return.
hostent *run_transaction(const char *name, in_addr_t server, std::int32_t timeout_us,
                         const char *device) noexcept;

}  // namespace dnsq
