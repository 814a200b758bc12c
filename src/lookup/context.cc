/*
 * Allocates and frees a zeroed transaction buffer; zeroing leaves the in-flight flag unset, so
 * receive_reply refuses it until send_query succeeds.
 */
#include "lookup/context.h"

#include <stdlib.h>
#include <string.h>

namespace dnsq {

dnsq_ctx *new_context() noexcept {
    auto *ctx = static_cast<dnsq_ctx *>(malloc(sizeof(dnsq_ctx)));
    if (ctx != nullptr) memset(ctx, 0, sizeof *ctx);
    return ctx;
}

void release_context(dnsq_ctx *ctx) noexcept {
    free(ctx);
}

}  // namespace dnsq
