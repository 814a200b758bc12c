// Counts what the whole process asks of the heap while counting is on: the
// program's own malloc, calloc and realloc stand in front of the C library's,
// so every library linked in is seen.
#pragma once

#include <cstdint>

namespace dnsq::bench {

struct HeapUse {
    std::uint64_t bytes = 0;   // bytes requested
    std::uint64_t blocks = 0;  // calls that requested them
};

// Starts counting from zero.
void heap_count_start();
// Stops counting and returns what was asked since the start.
HeapUse heap_count_stop();

}  // namespace dnsq::bench
