// The lookup as a state machine the caller's loop drives (dnsq_lookup_state):
// a query to each server in turn, without blocking, until one yields an
// entry or none is left. The blocking lookups are the same machine with a
// wait between its steps (lookup_wait.h).
#pragma once

#include <netdb.h>

#include <cstdint>

#include "common/reason.h"
#include "dnsq.h"
#include "lookup/query_options.h"

namespace dnsq {

// Where a call on the lookup left it: pending on the socket `fd`, or
// decided with `why` (0 or NO_DATA when an entry came, the cause else).
struct Progress {
    int fd = -1;
    Reason why;

    constexpr bool pending() const noexcept { return fd >= 0; }
    static constexpr Progress waiting_on(int socket) noexcept { return {socket, {}}; }
    static constexpr Progress decided(Reason cause) noexcept { return {-1, cause}; }
};

// Checks `name` and prepares its query in `lk` with `options`, each server
// to wait `timeout_us` (negative: no wait). EINVAL when the name, or the
// device, is refused; nothing is opened.
Reason prepare_lookup(dnsq_lookup_state &lk, const char *name, const QueryOptions &options,
                      std::int32_t timeout_us) noexcept;

// The same with the caller's options (null: the defaults), checked first;
// each server waits the options' timeout.
Reason prepare_lookup(dnsq_lookup_state &lk, const char *name, const dnsq_options *opts) noexcept;

// Checks the servers (null: none) and sends the prepared query to the
// first that is not none, then to the next while a send fails. EINVAL for
// both none, or one the options refuse, before anything is opened.
Progress begin_lookup(dnsq_lookup_state &lk, const dnsq_addr *primary,
                      const dnsq_addr *secondary) noexcept;

// What dnsq_lookup_start does: prepare and begin, on a state the caller
// owns, after checking that state and the options.
Progress start_lookup(dnsq_lookup_state &lk, const char *name, const dnsq_addr *primary,
                      const dnsq_addr *secondary, const dnsq_options *opts) noexcept;

// Whether the state holds a lookup in flight (one that can take a step).
bool in_flight(const dnsq_lookup_state &lk) noexcept;

// One step of a lookup in flight: reads what came (unless `time_up`, which
// says the wait ran out), then, when the server failed or its time is up,
// moves on to the next. `entry` is the new entry once one is accepted.
Progress step_lookup(dnsq_lookup_state &lk, hostent *&entry, bool time_up = false) noexcept;

// The current server failed for a cause outside the query (the wait's own
// failure): the lookup moves on as for any other failure.
Progress fail_current(dnsq_lookup_state &lk, Reason why) noexcept;

// Milliseconds until the current server's time is up, rounded up; -1 when
// no lookup is in flight.
int lookup_timeout(const dnsq_lookup_state &lk) noexcept;

// Closes what a lookup in flight holds and leaves the state idle.
void cancel_lookup(dnsq_lookup_state &lk) noexcept;

}  // namespace dnsq
