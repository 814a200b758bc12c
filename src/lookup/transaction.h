// One query transaction: one query to one server, one wait, one reply.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>

#include "common/reason.h"
#include "dnsq.h"
#include "lookup/query_options.h"

namespace dnsq {

// Returns a new host entry with the addresses of the server's reply, or null
// with the cause in `why`. `why` also says NO_DATA when the entry returned
// holds no address. Everything it acquired is released before it returns.
hostent *run_transaction(const char *name, in_addr_t server, std::int32_t timeout_us,
                         const char *device, Reason &why) noexcept;

// The same for a query already prepared in `ctx` (prepare_query), which may
// be sent again to the next server.
hostent *exchange(dnsq_ctx &ctx, in_addr_t server, std::int32_t timeout_us, const char *device,
                  Reason &why) noexcept;
// The same to `server` (as check_server made it) with the query's options.
hostent *exchange(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
                  std::int32_t timeout_us, Reason &why) noexcept;

}  // namespace dnsq
