/*
 * Times single lookups of all cases in turn, round after round, until the plan's duration has
 * passed. Each case keeps one warmed-up lookup object for the whole run and collects its own
 * nanosecond samples and failure count, which are summarized at the end.
 */
#include "latency_run.h"

#include <cstdint>
#include <memory>

namespace dnsq::bench {

std::vector<CaseLatency> run_latency(std::span<const CaseInfo> cases, const LatencyPlan &plan) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = cases.size();
    std::vector<std::unique_ptr<LookupCase>> lookups;
    for (const CaseInfo &c : cases) lookups.push_back(c.make());
    for (auto &l : lookups) {
        for (int i = 0; i < plan.warmup; ++i) l->lookup();
    }

    std::vector<std::vector<std::int64_t>> samples(n);
    std::vector<std::size_t> failures(n, 0);
    const auto start = Clock::now();
    int rounds = 0;
    while (Clock::now() - start < plan.duration) {
        // Each round starts with another case, so none always follows the same one.
        for (std::size_t k = 0; k < n; ++k) {
            // With n = 3, round 1 visits cases 1, 2, 0.
            const std::size_t i = (k + static_cast<std::size_t>(rounds)) % n;
            const auto slice_end = Clock::now() + plan.slice;
            Clock::time_point done;
            // Takes at least one sample per case and round, even when a lookup outlasts the slice.
            do {
                const auto begin = Clock::now();
                const bool ok = lookups[i]->lookup();
                done = Clock::now();
                samples[i].push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(done - begin).count());
                if (!ok) ++failures[i];
            } while (done < slice_end);
        }
        ++rounds;
    }

    std::vector<CaseLatency> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({&cases[i], summarize(samples[i], failures[i]), rounds});
    return out;
}

}  // namespace dnsq::bench
