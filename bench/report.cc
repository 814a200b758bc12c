/*
 * Writes one set of results twice: as Markdown tables for reading and as CSV rows for tools. The
 * Markdown side works out its ratios while printing, from the medians and rates in the results,
 * whereas the CSV carries the measured figures themselves. Both outputs ask judge_targets for the
 * verdicts on the same results, so they agree, and both withhold the verdict of a smoke run.
 * print_report leaves its stream open, while write_csv closes the one it is given.
 */
#include "report.h"

#include "targets.h"

namespace dnsq::bench {
namespace {

// A negative value stands for "not measured"; callers pass -1 when a divisor or a record is
// missing. Zero is a real figure and is printed. `fmt` must take exactly one double: 1.053 with
// "%.2f" gives 1.05, and -1 gives a dash.
std::string or_dash(double value, const char *fmt) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

std::string instructions(const Results &r, const char *key) {
    // find rather than operator[], which would insert an entry and cannot be used on const
    // results. A case that was not counted shows a dash.
    const auto it = r.instructions.find(key);
    if (it == r.instructions.end()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.0f (%.0f)", it->second.total, it->second.memset);
    return text;
}

// The three baselines are fetched once, before the rows. A baseline that was not run stays 0,
// which turns its whole ratio column into dashes instead of dividing by zero. With a floor median
// of 20 us, a case at 21 us shows 1.05 under "x floor", and the floor's own row shows 1.00.
void print_latency(const Results &r, std::FILE *out) {
    const CaseLatency *floor = r.latency_of("floor");
    const CaseLatency *floor_draw = r.latency_of("floor_draw");
    const CaseLatency *txn = r.latency_of("dnsq_txn");
    const double floor_us = floor != nullptr ? floor->summary.median_us : 0;
    const double floor_draw_us = floor_draw != nullptr ? floor_draw->summary.median_us : 0;
    const double dnsq_us = txn != nullptr ? txn->summary.median_us : 0;
    std::fprintf(out,
                 "| case | median us | p99 us | lookups/s | x floor | x floor+draw | x dnsq | "
                 "heap B/lookup | allocs/lookup | instr/lookup (memset) | samples | fails |\n"
                 "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const CaseLatency &c : r.latency) {
        const LatencySummary &s = c.summary;
        // Heap figures are matched by key, not by position, so the two lists may differ in length
        // or order. A null result puts a dash in both heap columns.
        const CaseHeap *h = r.heap_of(c.info->key);
        std::fprintf(out, "| %s | %.2f | %.2f | %.0f | %s | %s | %s | %s | %s | %s | %zu | %zu |\n",
                     c.info->label, s.median_us, s.p99_us, s.per_second,
                     or_dash(floor_us > 0 ? s.median_us / floor_us : -1, "%.2f").c_str(),
                     or_dash(floor_draw_us > 0 ? s.median_us / floor_draw_us : -1, "%.2f").c_str(),
                     or_dash(dnsq_us > 0 ? s.median_us / dnsq_us : -1, "%.2f").c_str(),
                     or_dash(h != nullptr ? h->bytes_per_lookup : -1, "%.0f").c_str(),
                     or_dash(h != nullptr ? h->blocks_per_lookup : -1, "%.1f").c_str(),
                     instructions(r, c.info->key).c_str(), s.samples, s.failures);
    }
}

// Linear scaling is the first point's rate times the thread count, so the first point has to be
// the one-thread run. If it made 50000 lookups/s and four threads make 160000, the column shows
// 160000 / 200000 = 0.80.
void print_scaling(const Results &r, std::FILE *out) {
    if (r.scaling.empty()) return;
    const ScalingPoint &one = r.scaling.front();
    std::fprintf(
        out,
        "\n| threads | floor lookups/s | floor x linear | dnsq lookups/s | dnsq x linear | "
        "dnsq / floor | CPU us/lookup, floor | CPU us/lookup, dnsq | CPUs busy | "
        "machine CPUs busy | responder busy |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ScalingPoint &p : r.scaling) {
        const double lin_floor = one.floor_per_s * p.threads;
        const double lin_dnsq = one.dnsq_per_s * p.threads;
        // A zero rate prints its ratio as 0 instead of dividing by it. The last three columns
        // describe the dnsq runs; the floor's counterparts appear only in the CSV.
        std::fprintf(
            out, "| %d | %.0f | %.2f | %.0f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f | %.2f |\n",
            p.threads, p.floor_per_s, lin_floor > 0 ? p.floor_per_s / lin_floor : 0, p.dnsq_per_s,
            lin_dnsq > 0 ? p.dnsq_per_s / lin_dnsq : 0,
            p.floor_per_s > 0 ? p.dnsq_per_s / p.floor_per_s : 0, p.floor_thread_cpu_us,
            p.dnsq_thread_cpu_us, p.dnsq_cpus_busy, p.dnsq_machine_busy, p.dnsq_responder_busy);
    }
}

// Without any sizes the heading is left out too, so no empty table appears.
void print_sizes(const Results &r, std::FILE *out) {
    if (r.sizes.empty()) return;
    std::fprintf(out, "\n| library (stripped) | bytes |\n|---|---:|\n");
    for (const LibrarySize &s : r.sizes)
        std::fprintf(out, "| %s | %ld |\n", s.name.c_str(), s.bytes);
}

}  // namespace

void print_report(const Results &r, std::FILE *out) {
    std::fprintf(out, "Machine: %s\n", r.machine.c_str());
    // The round count is read from the first case and printed as holding for the whole latency
    // table; with no latency results it is 0.
    const int rounds = r.latency.empty() ? 0 : r.latency.front().rounds;
    std::fprintf(out,
                 "Latency: one thread, %d interleaved rounds; responder on %d thread(s). "
                 "Scaling: responder on %d thread(s).\n\n",
                 rounds, r.latency_responder_threads, r.scaling_responder_threads);
    print_latency(r, out);
    print_scaling(r, out);
    print_sizes(r, out);
    // This note comes before the targets table, where the same flag replaces each verdict with
    // "not judged" whether or not the target was met.
    if (r.smoke)
        std::fprintf(out,
                     "\nA smoke run checks that the benchmark runs: its figures are informational. "
                     "A target is judged only by a full run (bench/run.sh; bench/README.md).\n");
    std::fprintf(out, "\n| target | measured | verdict |\n|---|---|---|\n");
    for (const Verdict &v : judge_targets(r))
        std::fprintf(out, "| %s | %s | %s |\n", v.target.c_str(), v.measured.c_str(),
                     r.smoke ? "not judged"
                     : v.met ? "met"
                             : "MISSED");
}

// Takes over `f`: the caller must neither use nor close it afterwards. The result is that of
// fclose, which also flushes what is still buffered.
bool write_csv(const Results &r, std::FILE *f) {
    std::fprintf(f, "section,case,threads,metric,value\n");
    // Quoted so that a comma in the description does not split the field. The empty case and
    // thread fields keep the row at five columns.
    std::fprintf(f, "machine,,,description,\"%s\"\n", r.machine.c_str());
    for (const CaseLatency &c : r.latency) {
        // The literal 1 in the rows below is the thread count: latency and heap figures are per
        // case on one thread.
        const char *k = c.info->key;
        std::fprintf(f, "latency,%s,1,median_us,%.3f\n", k, c.summary.median_us);
        std::fprintf(f, "latency,%s,1,p99_us,%.3f\n", k, c.summary.p99_us);
        std::fprintf(f, "latency,%s,1,lookups_per_s,%.1f\n", k, c.summary.per_second);
        std::fprintf(f, "latency,%s,1,samples,%zu\n", k, c.summary.samples);
        std::fprintf(f, "latency,%s,1,failures,%zu\n", k, c.summary.failures);
    }
    for (const CaseHeap &h : r.heap) {
        std::fprintf(f, "heap,%s,1,bytes_per_lookup,%.1f\n", h.info->key, h.bytes_per_lookup);
        std::fprintf(f, "heap,%s,1,allocs_per_lookup,%.2f\n", h.info->key, h.blocks_per_lookup);
    }
    // The map yields its keys in sorted order, so these rows need not follow the order of the
    // cases above. A case without a count has no row, where the table shows a dash.
    for (const auto &[key, count] : r.instructions) {
        std::fprintf(f, "instructions,%s,1,user_instr_per_lookup,%.0f\n", key.c_str(), count.total);
        std::fprintf(f, "instructions,%s,1,memset_instr_per_lookup,%.0f\n", key.c_str(),
                     count.memset);
    }
    for (const ScalingPoint &p : r.scaling) {
        std::fprintf(f, "scaling,floor,%d,lookups_per_s,%.1f\n", p.threads, p.floor_per_s);
        std::fprintf(f, "scaling,dnsq_txn,%d,lookups_per_s,%.1f\n", p.threads, p.dnsq_per_s);
        std::fprintf(f, "scaling,floor,%d,cpus_busy,%.2f\n", p.threads, p.floor_cpus_busy);
        std::fprintf(f, "scaling,floor,%d,machine_cpus_busy,%.2f\n", p.threads,
                     p.floor_machine_busy);
        std::fprintf(f, "scaling,dnsq_txn,%d,machine_cpus_busy,%.2f\n", p.threads,
                     p.dnsq_machine_busy);
        std::fprintf(f, "scaling,floor,%d,responder_busy,%.3f\n", p.threads,
                     p.floor_responder_busy);
        std::fprintf(f, "scaling,dnsq_txn,%d,responder_busy,%.3f\n", p.threads,
                     p.dnsq_responder_busy);
        std::fprintf(f, "scaling,floor,%d,thread_cpu_us_per_lookup,%.2f\n", p.threads,
                     p.floor_thread_cpu_us);
        std::fprintf(f, "scaling,dnsq_txn,%d,thread_cpu_us_per_lookup,%.2f\n", p.threads,
                     p.dnsq_thread_cpu_us);
        std::fprintf(f, "scaling,dnsq_txn,%d,cpus_busy,%.2f\n", p.threads, p.dnsq_cpus_busy);
        // A point holds one failure count for both cases, hence "both" in the case column. The
        // cast matches %llu on platforms where a 64-bit count is an unsigned long.
        std::fprintf(f, "scaling,both,%d,failures,%llu\n", p.threads,
                     static_cast<unsigned long long>(p.failures));
    }
    for (const LibrarySize &s : r.sizes)
        std::fprintf(f, "size,%s,,stripped_bytes,%ld\n", s.name.c_str(), s.bytes);
    // These rows use the columns differently: the verdict stands under metric and the measured
    // text under value. Both texts are quoted because they are free-form.
    for (const Verdict &v : judge_targets(r))
        std::fprintf(f, "target,\"%s\",,%s,\"%s\"\n", v.target.c_str(),
                     r.smoke ? "not_judged"
                     : v.met ? "met"
                             : "missed",
                     v.measured.c_str());
    return std::fclose(f) == 0;
}

}  // namespace dnsq::bench
