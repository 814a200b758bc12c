// Lookups per second with 1, 2, 4, ... threads up to a maximum, each thread
// with its own lookup object, for the floor and for the dnsq transaction
// taken in turn at every thread count.
#pragma once

#include <chrono>
#include <vector>

namespace dnsq::bench {

struct ScalingPlan {
    int max_threads = 1;
    std::chrono::milliseconds per_point{300};  // one case at one thread count
    int repeats = 8;                           // passes over all points
};

struct ScalingPoint {
    int threads = 0;
    double floor_per_s = 0;
    double dnsq_per_s = 0;
    std::uint64_t failures = 0;
};

// 1, 2, 4, ... below `max`, then `max` itself.
std::vector<int> thread_counts(int max);

std::vector<ScalingPoint> run_scaling(const ScalingPlan &plan);

}  // namespace dnsq::bench
