// The message buffer of one transaction (struct dnsq_ctx of the header).
#pragma once

#include "dnsq.h"

namespace dnsq {

// A context with every byte zero, or null when out of memory.
dnsq_ctx *new_context() noexcept;
void release_context(dnsq_ctx *ctx) noexcept;

}  // namespace dnsq
