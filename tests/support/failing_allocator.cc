#include "support/failing_allocator.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if DNSQ_ALLOCATOR_INTERPOSED

// The C library's own allocator, which it exports for replacements like this.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
}

namespace {

// Room for an entry whose every address slot is used, with its other blocks.
constexpr std::size_t kTracked = 4096;

// Plain, constant-initialised state: malloc may run before any constructor.
struct State {
    std::size_t fail_at = 0;
    std::size_t calls = 0;
    bool injected = false;
    bool overflowed = false;
    std::size_t live = 0;
    void *blocks[kTracked] = {};
};
// Only the thread that opened the scope ever touches g_state.
constinit State g_state;
constinit thread_local bool t_watched = false;

bool watched() {
    return t_watched;
}

// Counts the call; true when this is the one that must fail.
bool must_fail() {
    if (++g_state.calls != g_state.fail_at) return false;
    g_state.injected = true;
    errno = ENOMEM;
    return true;
}

void track(void *block) {
    if (block == nullptr) return;
    if (g_state.live == kTracked) {
        g_state.overflowed = true;
        return;
    }
    g_state.blocks[g_state.live++] = block;
}

// Forgets a block allocated within the scope; others are not ours to count.
void untrack(void *block) {
    for (std::size_t i = 0; i < g_state.live; ++i) {
        if (g_state.blocks[i] == block) {
            g_state.blocks[i] = g_state.blocks[--g_state.live];
            return;
        }
    }
}

}  // namespace

extern "C" void *malloc(std::size_t size) noexcept {
    if (!watched()) return __libc_malloc(size);
    if (must_fail()) return nullptr;
    void *block = __libc_malloc(size);
    track(block);
    return block;
}

extern "C" void *calloc(std::size_t count, std::size_t size) noexcept {
    if (!watched()) return __libc_calloc(count, size);
    if (must_fail()) return nullptr;
    void *block = __libc_calloc(count, size);
    track(block);
    return block;
}

extern "C" void *realloc(void *block, std::size_t size) noexcept {
    if (!watched()) return __libc_realloc(block, size);
    if (must_fail()) return nullptr;  // the old block stays as it was
    void *moved = __libc_realloc(block, size);
    if (moved != nullptr || size == 0) untrack(block);
    track(moved);
    return moved;
}

extern "C" void free(void *block) noexcept {
    if (block != nullptr && watched()) untrack(block);
    __libc_free(block);
}

namespace dnsq::test {

FailingAllocations::FailingAllocations(std::size_t fail_at) noexcept {
    g_state.fail_at = fail_at;
    g_state.calls = 0;
    g_state.injected = false;
    g_state.overflowed = false;
    g_state.live = 0;
    t_watched = true;
}

FailingAllocations::~FailingAllocations() {
    t_watched = false;
}

bool FailingAllocations::injected() const noexcept {
    return g_state.injected;
}
std::size_t FailingAllocations::calls() const noexcept {
    return g_state.calls;
}
std::size_t FailingAllocations::live() const noexcept {
    return g_state.live;
}
bool FailingAllocations::overflowed() const noexcept {
    return g_state.overflowed;
}

}  // namespace dnsq::test

#else  // a sanitizer owns the allocator: the scope watches nothing

namespace dnsq::test {

FailingAllocations::FailingAllocations(std::size_t) noexcept {}
FailingAllocations::~FailingAllocations() = default;
bool FailingAllocations::injected() const noexcept {
    return false;
}
std::size_t FailingAllocations::calls() const noexcept {
    return 0;
}
std::size_t FailingAllocations::live() const noexcept {
    return 0;
}
bool FailingAllocations::overflowed() const noexcept {
    return false;
}

}  // namespace dnsq::test

#endif
