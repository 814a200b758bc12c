// Summaries of per-lookup latency samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dnsq::bench {

struct LatencySummary {
    double median_us = 0;
    double p99_us = 0;
    double per_second = 0;  // lookups one thread completes back to back
    std::size_t samples = 0;
    std::size_t failures = 0;
};

// `samples_ns` holds one duration per lookup; it is sorted in place.
LatencySummary summarize(std::vector<std::int64_t> &samples_ns, std::size_t failures);

// The nearest-rank percentile `p` (0..100) of sorted samples.
std::int64_t percentile(const std::vector<std::int64_t> &sorted, double p);

}  // namespace dnsq::bench
