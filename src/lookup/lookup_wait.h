// The blocking lookup: the non-blocking one with a wait between its steps.
#pragma once

#include <netdb.h>

#include "common/reason.h"
#include "dnsq.h"
#include "lookup/lookup.h"

namespace dnsq {

// Waits on the lookup begun in `lk` (`begun` is what its start gave) and
// steps it until it decides. A signal does not end a wait. Returns the
// entry, or null with the cause in `why`.
hostent *wait_for_lookup(dnsq_lookup_state &lk, Progress begun, Reason &why) noexcept;

// The blocking lookup of `name` with the servers given (null: none), as
// dnsq_lookup_servers runs it.
hostent *lookup_servers(const char *name, const dnsq_addr *primary, const dnsq_addr *secondary,
                        const dnsq_options *opts, Reason &why) noexcept;

// The same with the servers of the options' device, as dnsq_lookup_device
// runs it: what the query would refuse is refused before the zone script
// runs.
hostent *lookup_device(const char *name, const dnsq_options *opts, Reason &why) noexcept;

}  // namespace dnsq
