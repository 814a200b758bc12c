// Single-thread latency of every case, measured in interleaved rounds: each
// round gives every case one time slice in turn, so that whatever else the
// machine does at some moment falls on all cases alike.
#pragma once

#include <chrono>
#include <span>
#include <vector>

#include "lookup_case.h"
#include "stats.h"

namespace dnsq::bench {

struct LatencyPlan {
    std::chrono::milliseconds duration{10000};  // all rounds together
    std::chrono::microseconds slice{5000};      // one case's turn in a round
    int warmup = 20;                            // lookups per case, not counted
};

struct CaseLatency {
    const CaseInfo *info = nullptr;
    LatencySummary summary;
    int rounds = 0;
};

std::vector<CaseLatency> run_latency(std::span<const CaseInfo> cases, const LatencyPlan &plan);

}  // namespace dnsq::bench
