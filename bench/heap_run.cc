/*
 * Averages, for each case, the heap bytes and blocks requested between heap_count_start and
 * heap_count_stop, using a new lookup object that has already been warmed up.
 */
#include "heap_run.h"

#include "alloc_counter.h"

namespace dnsq::bench {
namespace {

constexpr int kWarmup = 5;

}  // namespace

std::vector<CaseHeap> run_heap(std::span<const CaseInfo> cases, int lookups) {
    std::vector<CaseHeap> out;
    for (const CaseInfo &c : cases) {
        auto lookup = c.make();
        for (int i = 0; i < kWarmup; ++i) lookup->lookup();
        int failures = 0;
        heap_count_start();
        for (int i = 0; i < lookups; ++i) {
            if (!lookup->lookup()) ++failures;
        }
        const HeapUse use = heap_count_stop();
        const double n = lookups > 0 ? lookups : 1;
        // The row keeps a pointer into `cases`, which must outlive the result.
        out.push_back({&c, static_cast<double>(use.bytes) / n, static_cast<double>(use.blocks) / n,
                       failures});
    }
    return out;
}

}  // namespace dnsq::bench
