// Heap requests per lookup of every case, counted over many lookups after a
// few uncounted ones (so that one-time set-up inside a library is left out).
#pragma once

#include <span>
#include <vector>

#include "lookup_case.h"

namespace dnsq::bench {

struct CaseHeap {
    const CaseInfo *info = nullptr;
    double bytes_per_lookup = 0;
    double blocks_per_lookup = 0;
    int failures = 0;
};

std::vector<CaseHeap> run_heap(std::span<const CaseInfo> cases, int lookups);

}  // namespace dnsq::bench
