// An allocator interposed in a test binary: malloc, calloc, realloc and free
// forward to the C library's own, except that while a FailingAllocations
// scope lives, the calls made on the thread that opened it are counted, the
// chosen one fails as if memory had run out, and the blocks allocated there
// are tracked until freed. Calls on other threads (a scripted server's, say)
// pass straight through.
#pragma once

#include <cstddef>

// The sanitizers that bring their own allocator can't be interposed on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DNSQ_ALLOCATOR_INTERPOSED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DNSQ_ALLOCATOR_INTERPOSED 0
#endif
#endif
#ifndef DNSQ_ALLOCATOR_INTERPOSED
#define DNSQ_ALLOCATOR_INTERPOSED 1
#endif

namespace dnsq::test {

class FailingAllocations {
  public:
    // The `fail_at`-th allocation from now on (1 the first; 0 none) returns
    // a null pointer. One scope at a time.
    explicit FailingAllocations(std::size_t fail_at) noexcept;
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;

    // Whether the chosen allocation was reached and failed.
    bool injected() const noexcept;
    // Allocations attempted so far, the failed one included.
    std::size_t calls() const noexcept;
    // Blocks allocated within the scope and not freed yet.
    std::size_t live() const noexcept;
    // More blocks were live at once than could be tracked: live() is void.
    bool overflowed() const noexcept;
};

}  // namespace dnsq::test
