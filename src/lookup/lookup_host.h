// The public lookup: settles which servers to ask, then runs one transaction
// per server until one yields a host entry.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cstdint>

#include "common/reason.h"

namespace dnsq {

// A new host entry, or null; `why` tells the outcome of the last server
// asked, or the local cause that kept any from being asked.
hostent *lookup_host(const char *name, const char *device, const char *server, int timeout_ms,
                     Reason &why) noexcept;

// One server alone, as dnsq_get_hostent_by_name_with_timeout asks it: the
// same lookup, with no secondary.
hostent *lookup_server(const char *name, in_addr_t server, std::int32_t timeout_us,
                       const char *device, Reason &why) noexcept;

}  // namespace dnsq
