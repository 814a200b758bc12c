// The wait for the reply to one query in flight.
#pragma once

#include <netdb.h>

#include <cstdint>

#include "common/reason.h"
#include "dnsq.h"

namespace dnsq {

// Waits on the query's socket `fd` until a datagram decides the query (see
// receive_reply) or the time runs out: `timeout_us` from now on the
// monotonic clock, or no wait at all when negative (only what is queued
// already is read). A signal does not end the wait. Returns the entry, or
// null with the cause in `why`; ETIMEDOUT when nothing decided in time.
hostent *wait_for_reply(dnsq_ctx &ctx, int fd, std::int32_t timeout_us, Reason &why) noexcept;

}  // namespace dnsq
