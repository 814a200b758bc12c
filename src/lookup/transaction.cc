/*
 * Runs a blocking query as a send followed by a wait on the same socket, which is owned here and
 * lasts only for that exchange.
 */
#include "lookup/transaction.h"

#include <cerrno>

#include "common/unique_fd.h"
#include "lookup/query.h"
#include "lookup/reply_wait.h"

namespace dnsq {

hostent *exchange(dnsq_ctx &ctx, in_addr_t server, std::int32_t timeout_us, const char *device,
                  Reason &why) noexcept {
    const UniqueFd sock(send_query(ctx, server, device, why));
    if (!sock.valid()) return nullptr;
    return wait_for_reply(ctx, sock.get(), timeout_us, why);
}

// `ctx` must have been through prepare_query; it can then serve several servers in turn, as each
// send draws a new ID and restores the OPT record an earlier server refused.
hostent *exchange(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
                  std::int32_t timeout_us, Reason &why) noexcept {
    const UniqueFd sock(send_query(ctx, server, opts, why));
    if (!sock.valid()) return nullptr;
    return wait_for_reply(ctx, sock.get(), timeout_us, why);
}

// A `timeout_us` of 0 polls without waiting; the 10 second default exists only in timeout_micros.
hostent *run_transaction(const char *name, in_addr_t server, std::int32_t timeout_us,
                         const char *device, Reason &why) noexcept {
    // On the stack: the query writes every byte of it that it reads.
    dnsq_ctx ctx;
    // prepare_query reports no cause, so it is set here.
    if (!prepare_query(ctx, name, legacy_options(device))) {
        why = Reason::local(EINVAL);
        return nullptr;
    }
    return exchange(ctx, server, timeout_us, device, why);
}

}  // namespace dnsq
