/*
 * Reduces raw nanosecond samples to a median, a 99th percentile and a rate; summarize sorts first
 * because percentile picks by position.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dnsq::bench {

std::int64_t percentile(const std::vector<std::int64_t> &sorted, double p) {
    if (sorted.empty()) return 0;
    // With 10 samples, p 50 gives rank 5 and index 4, and p 99 gives rank 10 and index 9.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

LatencySummary summarize(std::vector<std::int64_t> &samples_ns, std::size_t failures) {
    LatencySummary s;
    s.samples = samples_ns.size();
    s.failures = failures;
    if (samples_ns.empty()) return s;
    std::sort(samples_ns.begin(), samples_ns.end());
    s.median_us = static_cast<double>(percentile(samples_ns, 50)) / 1000.0;
    s.p99_us = static_cast<double>(percentile(samples_ns, 99)) / 1000.0;
    // The 64-bit starting value sets the type of the sum; an int there would overflow.
    const double total_ns =
        static_cast<double>(std::accumulate(samples_ns.begin(), samples_ns.end(), std::int64_t{0}));
    s.per_second = total_ns > 0 ? static_cast<double>(s.samples) * 1e9 / total_ns : 0;
    return s;
}

}  // namespace dnsq::bench
