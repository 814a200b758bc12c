// The public lookup: settles which servers to ask, then runs one transaction
// per server until one yields a host entry.
#pragma once

#include <netdb.h>

namespace dnsq {

hostent *lookup_host(const char *name, const char *device, const char *server,
                     int timeout_ms) noexcept;

}  // namespace dnsq
