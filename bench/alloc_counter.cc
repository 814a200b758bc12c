/*
 * Puts process-wide malloc, calloc and realloc in front of the C library's and adds each request
 * to two atomic totals while a flag is set. heap_count_start zeroes the totals before raising the
 * flag, and heap_count_stop lowers it before reading them.
 */
#include "alloc_counter.h"

#include <stddef.h>
#include <stdlib.h>

#include <atomic>

// The C library's own allocator, which these wrappers hand every call to.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_blocks{0};

void note(size_t size) noexcept {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    g_bytes.fetch_add(size, std::memory_order_relaxed);
    g_blocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void *malloc(size_t size) noexcept {
    note(size);
    return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept {
    note(count * size);
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size) noexcept {
    // A realloc counts its whole new size as one more block: growing 100 bytes to 200 adds 200,
    // not 100.
    note(size);
    return __libc_realloc(block, size);
}

namespace dnsq::bench {

void heap_count_start() {
    g_bytes.store(0);
    g_blocks.store(0);
    g_counting.store(true);
}

HeapUse heap_count_stop() {
    g_counting.store(false);
    return {g_bytes.load(), g_blocks.load()};
}

}  // namespace dnsq::bench
