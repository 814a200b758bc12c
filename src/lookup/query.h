// One query in flight, from its send to its reply, without blocking. All its
// state lives in the packet area of its context, so that a caller's event
// loop can keep many in flight with no allocation; the blocking transaction
// is the same query with a wait between send and receive.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>

#include "common/reason.h"
#include "dnsq.h"
#include "lookup/query_options.h"

namespace dnsq {

// Checks `name` and the options' device, and writes the question of the
// options' type, the OPT record when they ask for EDNS0, and the name into
// `ctx`, for as many sends as there are servers to ask. False when either
// is refused (EINVAL); nothing is opened then.
bool prepare_query(dnsq_ctx &ctx, const char *name, const QueryOptions &opts) noexcept;

// Sends the prepared query under a new ID to `server` (as check_server
// made it) on a new socket set up as `opts` says (open_query_socket).
// Returns the socket, or -1 with the cause in `why`.
int send_query(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
               Reason &why) noexcept;

// The same to port 53 of an IPv4 `server`, through `device` when it is not
// null, as the 1.1 calls send; a server of 0 is refused before anything is
// opened.
int send_query(dnsq_ctx &ctx, in_addr_t server, const char *device, Reason &why) noexcept;

// Reads what is queued on the query's socket `fd`, without blocking, until
// a datagram decides. Returns the new entry once a reply is accepted (`why`
// says NO_DATA when it holds no address); null with the cause in `why` once
// the query failed; null with awaiting_reply(why) while nothing decided,
// also after a FORMERR, NOTIMP or BADVERS reply to a query that carried
// OPT, which asks the same server again without it on the same socket. A
// context with no query in flight, or another descriptor than its socket,
// gives EINVAL.
hostent *receive_reply(dnsq_ctx &ctx, int fd, Reason &why) noexcept;

// The pair's send and receive, for sockets the caller holds: the socket's
// identity is kept at the send, and a receive on any other socket (its
// number reused since, say) gives EINVAL and reads nothing.
int send_caller_query(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
                      Reason &why) noexcept;
hostent *receive_caller_reply(dnsq_ctx &ctx, int fd, Reason &why) noexcept;

constexpr bool awaiting_reply(const Reason &why) noexcept {
    return why.h_error == TRY_AGAIN && why.sys_error == EAGAIN;
}

}  // namespace dnsq
