/*
 * Measures lookup throughput as threads are added, for two kinds of lookup side by side.
 * run_scaling walks the thread counts several times, and for each one has measure start fresh
 * threads, release them together, and read the clocks around a timed window. Each window's raw
 * figures are added into one Tally per case and count. Only after the last pass do the small
 * helpers turn those sums into rates and shares, so a result is total work over total time, not a
 * mean of per-pass rates.
 */
#include "scaling_run.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <thread>

#include "lookup_case.h"

namespace dnsq::bench {
namespace {

// Holds raw sums only, so that passes can be added field by field. measure fills it by position,
// so the field order must match its return list.
struct Tally {
    std::uint64_t lookups = 0;
    std::uint64_t failures = 0;
    double seconds = 0;
    double cpu_seconds = 0;          // the whole process
    double thread_cpu_seconds = 0;   // the lookup threads
    double responder_seconds = 0;    // the responder threads, answering
    double machine_cpu_seconds = 0;  // every process on the machine
};

// CPU time the machine has spent busy (not idle, not waiting for I/O), from
// the first line of /proc/stat, in seconds summed over CPUs.
struct MachineTime {
    // A running total, so only the difference between two readings means anything.
    double busy = 0;
};

// If the file can't be opened or its first line doesn't give all eight numbers, busy stays 0.
MachineTime machine_time() {
    MachineTime t;
    std::FILE *f = std::fopen("/proc/stat", "re");
    if (f == nullptr) return t;
    unsigned long long v[8] = {};
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7]) == 8) {
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        double all = 0;
        for (const unsigned long long x : v) all += static_cast<double>(x);
        // Fields 3 and 4 are the idle and I/O-wait ticks, taken out of the sum of all eight.
        t.busy = (all - static_cast<double>(v[3] + v[4])) / tick;
    }
    std::fclose(f);
    return t;
}

// Reads the calling thread's clock, so it must run on the thread being measured.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User plus system time of all threads in the process, which is why it can exceed the wall time.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return secs(u.ru_utime) + secs(u.ru_stime);
}

// Runs `threads` threads that look up until the time is over; every thread
// makes its lookup object before the common start.
Tally measure(std::unique_ptr<LookupCase> (*make)(), int threads,
              std::chrono::milliseconds duration, const Responder &responder) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> thread_cpu_ns{0};
    // The threads hold references to the atomics above, so all must be joined before this function
    // returns.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            auto lookup = make();
            std::uint64_t ok = 0;
            std::uint64_t bad = 0;
            // Counted only after the lookup object exists, which keeps its setup out of the timed
            // window.
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            // Taken after the wait for the start, so the yielding loop is not charged to the
            // lookups.
            const double cpu_start = thread_cpu_seconds();
            while (!stop.load(std::memory_order_relaxed)) {
                if (lookup->lookup())
                    ++ok;
                else
                    ++bad;
            }
            // Each thread adds its totals once, at its end; counting locally keeps the threads
            // from contending on a shared counter during the window.
            thread_cpu_ns.fetch_add(
                static_cast<std::uint64_t>((thread_cpu_seconds() - cpu_start) * 1e9));
            done.fetch_add(ok);
            failed.fetch_add(bad);
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    // The starting readings wait until every thread is ready, and come just before the release.
    const double cpu_start = process_cpu_seconds();
    const double responder_start = responder.busy_seconds();
    const MachineTime machine_start = machine_time();
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(duration);
    stop.store(true);
    const auto end = std::chrono::steady_clock::now();
    const double cpu_end = process_cpu_seconds();
    const double responder_end = responder.busy_seconds();
    const MachineTime machine_end = machine_time();
    // The shared totals are complete only after every thread is joined, so they are loaded below
    // and not before.
    for (auto &t : pool) t.join();
    return {done.load(),
            failed.load(),
            std::chrono::duration<double>(end - start).count(),
            cpu_end - cpu_start,
            static_cast<double>(thread_cpu_ns.load()) / 1e9,
            responder_end - responder_start,
            machine_end.busy - machine_start.busy};
}

double rate(const Tally &t) {
    return t.seconds > 0 ? static_cast<double>(t.lookups) / t.seconds : 0;
}
// Average number of CPUs in use: 3 CPU seconds over 1.5 seconds of wall time gives 2.
double busy(const Tally &t) {
    return t.seconds > 0 ? t.cpu_seconds / t.seconds : 0;
}
double machine_busy(const Tally &t) {
    return t.seconds > 0 ? t.machine_cpu_seconds / t.seconds : 0;
}
// For example, 0.5 CPU seconds over 10000 lookups gives 50 microseconds each.
double cpu_us_per_lookup(const Tally &t) {
    return t.lookups > 0 ? t.thread_cpu_seconds * 1e6 / static_cast<double>(t.lookups) : 0;
}

}  // namespace

std::vector<int> thread_counts(int max) {
    std::vector<int> counts;
    // The bound is strict so that max is not listed twice: 8 gives 1, 2, 4, 8 and 6 gives 1, 2, 4,
    // 6. A max below 1 skips the loop and gives just 1.
    for (int t = 1; t < max; t *= 2) counts.push_back(t);
    counts.push_back(max < 1 ? 1 : max);
    return counts;
}

std::vector<ScalingPoint> run_scaling(const ScalingPlan &plan, const Responder &responder) {
    const std::vector<int> counts = thread_counts(plan.max_threads);
    std::vector<Tally> floor(counts.size());
    std::vector<Tally> dnsq(counts.size());
    for (int r = 0; r < plan.repeats; ++r) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // Both cases run back to back at each count, so a slow change in the machine's speed
            // touches them about equally. The address of the sum also selects which lookup is
            // made.
            for (Tally *sum : {&floor[i], &dnsq[i]}) {
                const Tally t = measure(sum == &floor[i] ? make_floor : make_dnsq_transaction,
                                        counts[i], plan.per_point, responder);
                sum->lookups += t.lookups;
                sum->failures += t.failures;
                sum->seconds += t.seconds;
                sum->cpu_seconds += t.cpu_seconds;
                sum->thread_cpu_seconds += t.thread_cpu_seconds;
                sum->responder_seconds += t.responder_seconds;
                sum->machine_cpu_seconds += t.machine_cpu_seconds;
            }
        }
    }
    // At least 1, since it is a divisor below.
    const double responders = responder.threads() > 0 ? responder.threads() : 1;
    // With 2 responder threads, 1.2 seconds of answering in a 2.4 second window gives 1.2 / 4.8 =
    // 0.25.
    auto responder_busy = [&](const Tally &t) {
        return t.seconds > 0 ? t.responder_seconds / (t.seconds * responders) : 0;
    };
    std::vector<ScalingPoint> out;
    for (std::size_t i = 0; i < counts.size(); ++i)
        out.push_back({counts[i], rate(floor[i]), rate(dnsq[i]), busy(floor[i]), busy(dnsq[i]),
                       machine_busy(floor[i]), machine_busy(dnsq[i]), cpu_us_per_lookup(floor[i]),
                       cpu_us_per_lookup(dnsq[i]), responder_busy(floor[i]),
                       responder_busy(dnsq[i]), floor[i].failures + dnsq[i].failures});
    return out;
}

}  // namespace dnsq::bench
