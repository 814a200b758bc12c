// Lookups per second with 1, 2, 4, ... threads up to a maximum, each thread
// with its own lookup object, for the floor and for the dnsq transaction
// taken in turn at every thread count.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "responder.h"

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
    // CPUs the whole process kept busy (lookup threads and responder), in
    // user and system time: shows whether the machine ran out of CPUs.
    double floor_cpus_busy = 0;
    double dnsq_cpus_busy = 0;
    // CPUs the whole machine kept busy meanwhile, this process included.
    double floor_machine_busy = 0;
    double dnsq_machine_busy = 0;
    // CPU time of the lookup threads alone per lookup, in microseconds: if
    // it stays flat as threads are added, nothing in a lookup contends.
    double floor_thread_cpu_us = 0;
    double dnsq_thread_cpu_us = 0;
    // Share of the responder threads' time spent answering, 0..1.
    double floor_responder_busy = 0;
    double dnsq_responder_busy = 0;
    std::uint64_t failures = 0;
};

// 1, 2, 4, ... below `max`, then `max` itself.
std::vector<int> thread_counts(int max);

// `responder` serves the lookups; it is only watched.
std::vector<ScalingPoint> run_scaling(const ScalingPlan &plan, const Responder &responder);

}  // namespace dnsq::bench
