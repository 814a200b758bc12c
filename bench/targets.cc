/*
 * Compares the dnsq medians and scaling rates with fixed limits and with the other resolvers, and
 * returns one verdict per target. A target whose measurements are missing is left out rather than
 * counted as missed, so the length of the list depends on what was run. The smoke flag is not
 * consulted here; the report applies it.
 */
#include "targets.h"

#include <algorithm>
#include <cstdio>

namespace dnsq::bench {
namespace {

// The target texts below spell these limits out, so a changed limit needs its text changed too.
constexpr double kFloorLimit = 1.07;
constexpr double kDrawFloorLimit = 1.03;
constexpr double kScalingLimit = 0.7;

// Formats that use fewer than three values ignore the rest. Every argument arrives as a double, so
// a whole number such as a thread count needs %.0f.
std::string format(const char *fmt, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

// Zero stands for a case that was not run; callers test for it before dividing.
double median(const CaseLatency *c) {
    return c != nullptr ? c->summary.median_us : 0;
}

}  // namespace

std::vector<Verdict> judge_targets(const Results &r) {
    std::vector<Verdict> out;
    const CaseLatency *floor = r.latency_of("floor");
    const CaseLatency *floor_draw = r.latency_of("floor_draw");
    const CaseLatency *txn = r.latency_of("dnsq_txn");
    const CaseLatency *server = r.latency_of("dnsq_server");
    if (floor != nullptr && txn != nullptr && median(floor) > 0) {
        // 21.2 us against a floor of 20 us gives 1.060x, which is met; 21.6 us gives 1.080x, which
        // is not.
        const double x = median(txn) / median(floor);
        out.push_back({"transaction within 1.07x of the floor (median)",
                       format("%.3fx (%.2f us vs %.2f us)", x, median(txn), median(floor)),
                       x <= kFloorLimit});
    }
    if (floor_draw != nullptr && txn != nullptr && median(floor_draw) > 0) {
        const double x = median(txn) / median(floor_draw);
        out.push_back({"transaction within 1.03x of the floor with its ID draw (median)",
                       format("%.3fx (%.2f us vs %.2f us)", x, median(txn), median(floor_draw)),
                       x <= kDrawFloorLimit});
    }
    // The slower of the two ways a caller names the server must win.
    const double dnsq = std::max(median(txn), median(server));
    // A missing case counts as 0 in the maximum, so the other one decides alone; with neither
    // there is nothing to compare.
    if (dnsq > 0) {
        for (const char *peer : {"cares_oneshot", "glibc", "ldns"}) {
            const CaseLatency *p = r.latency_of(peer);
            if (p == nullptr) continue;
            out.push_back(
                {std::string("faster than ") + p->info->label + " (median)",
                 format("dnsq %.2f us vs %.2f us (%.2fx)", dnsq, median(p), median(p) / dnsq),
                 dnsq < median(p)});
        }
        // Here a tie passes, unlike above, and the ratio is turned round: below 1 means dnsq is
        // faster, while for the other peers above 1 does.
        if (const CaseLatency *p = r.latency_of("cares_reused")) {
            out.push_back(
                {"no slower than c-ares on a reused channel (median)",
                 format("dnsq %.2f us vs %.2f us (%.2fx)", dnsq, median(p), dnsq / median(p)),
                 dnsq <= median(p)});
        }
    }
    if (!r.scaling.empty() && r.scaling.front().dnsq_per_s > 0) {
        const double one = r.scaling.front().dnsq_per_s;
        const double one_floor = r.scaling.front().floor_per_s;
        // Starts above any real ratio so that the first point replaces it.
        double worst = 1e9;
        int at = 1;
        double floor_there = 0;
        for (const ScalingPoint &p : r.scaling) {
            // The share of linear scaling reached: 30000 lookups/s on one thread and 180000 on
            // eight give 180000 / 240000 = 0.75. The floor's share is kept from the same point, to
            // show whether bare system calls fell off there too.
            const double x = p.dnsq_per_s / (one * p.threads);
            if (x < worst) {
                worst = x;
                at = p.threads;
                floor_there = one_floor > 0 ? p.floor_per_s / (one_floor * p.threads) : 0;
            }
        }
        out.push_back(
            {"thread scaling >= 0.7 of linear up to the core count",
             format("worst %.2f at %.0f threads (floor there: %.2f)", worst, at, floor_there),
             worst >= kScalingLimit});
    }
    return out;
}

}  // namespace dnsq::bench
