// The wait for the reply to one query on a connected socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/reason.h"
#include "dnsq.h"

namespace dnsq {

// Reads datagrams into `packet` until one is the reply to query `id` or the
// time runs out: `timeout_us` from now on the monotonic clock, or no wait at
// all when negative (only what is queued already is read). Datagrams that
// are no reply to the query (shorter than a header, another ID, QR clear)
// are dropped and the wait goes on for the time that is left; a signal does
// not end it either. Returns the reply's length, or 0 with the cause in
// `why`: no reply in time, an error the socket reported (an ICMP port
// unreachable is ECONNREFUSED), or a reply whose RCODE is not 0.
std::size_t wait_for_reply(int fd, std::uint16_t id, std::int32_t timeout_us,
                           std::span<unsigned char, DNSQ_PACKET_SIZE> packet, Reason &why) noexcept;

}  // namespace dnsq
