// What a non-blocking lookup keeps, inside the caller's dnsq_lookup_state:
// the query in flight in the pair's own context, the servers and options
// as checked at start, and where it stands.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

#include "dnsq.h"
#include "lookup/query_options.h"

namespace dnsq {

// A zeroed state is idle; the other two values are unlikely in garbage, so
// a state that was never zeroed is hardly ever taken for one in flight.
enum class Phase : std::uint32_t {
    kIdle = 0,
    kInFlight = 0x6c6b5046,  // a query sent, its socket open
    kDecided = 0x6c6b4443,   // answered or failed; nothing held
};

inline constexpr int kServers = 2;

struct LookupState {
    dnsq_ctx query;               // the query's ID, question and name
    dnsq_addr servers[kServers];  // as connected to; AF_UNSPEC: none
    QueryOptions options;         // options.device points into `device`
    char device[DNSQ_NAME_FIELD_SIZE];
    timespec deadline;        // the current server's
    std::int32_t timeout_us;  // each server's; negative: no wait
    int fd;                   // the current server's socket
    int server;               // the index of the current server
    Phase phase;
};

static_assert(sizeof(LookupState) <= sizeof(dnsq_lookup_state::internal));
static_assert(alignof(LookupState) <= alignof(std::uint64_t));
static_assert(DNSQ_LOOKUP_STATE_SIZE_1 == sizeof(dnsq_lookup_state));

// The library's part of the caller's state. Every member is plain data,
// read only after start wrote it; a zeroed area reads as kIdle.
inline LookupState &inner(dnsq_lookup_state &lk) noexcept {
    return *reinterpret_cast<LookupState *>(lk.internal);
}
inline const LookupState &inner(const dnsq_lookup_state &lk) noexcept {
    return *reinterpret_cast<const LookupState *>(lk.internal);
}

}  // namespace dnsq
