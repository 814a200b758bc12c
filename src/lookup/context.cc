#include <stdlib.h>
#include <string.h>

#include "dnsq.h"

extern "C" dnsq_ctx *dnsq_init(void) {
    auto *ctx = static_cast<dnsq_ctx *>(malloc(sizeof(dnsq_ctx)));
    if (ctx != nullptr) memset(ctx, 0, sizeof *ctx);
    return ctx;
}

extern "C" void dnsq_free(dnsq_ctx *ctx) {
    free(ctx);
}
