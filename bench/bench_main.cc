// dnsq_bench: the comparison. Enters a private network and mount namespace,
// starts the responder, measures every case, prints the tables and writes
// the CSV.
//
//   dnsq_bench [--smoke] [--csv PATH] [--seconds S] [--max-threads N]
//              [--scaling-ms MS] [--repeats N] [--responder-threads N]
//              [--responder-spin-us US] [--icount FILE] [--lib-size NAME=BYTES]...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "heap_run.h"
#include "latency_run.h"
#include "machine_info.h"
#include "report.h"
#include "responder.h"
#include "results.h"
#include "scaling_run.h"

namespace {

using namespace dnsq::bench;

// A responder thread that has been idle this long goes to sleep; a lookup
// loop sends its next query well within it.
constexpr std::chrono::microseconds kResponderSpin{500};

// Filled by parse() and not changed after that. The latency duration and the thread limit get
// their defaults at the top of parse(), in place of those in the plans.
struct Options {
    std::string csv = "dnsq_bench.csv";
    std::string icount_file;
    std::vector<LibrarySize> sizes;
    LatencyPlan latency;
    ScalingPlan scaling;
    int heap_lookups = 200;
    bool smoke = false;
    int scaling_responders = 0;  // 0: chosen from the thread count
    std::chrono::microseconds responder_spin = kResponderSpin;
};

// Ends the process with status 2 and never returns, which parse() relies on where it calls this
// and has no value to go on with.
void usage() {
    std::fprintf(stderr,
                 "usage: dnsq_bench [--smoke] [--csv PATH] [--seconds S] [--max-threads N]\n"
                 "                  [--scaling-ms MS] [--repeats N] [--responder-threads N]\n"
                 "                  [--responder-spin-us US] [--icount FILE]\n"
                 "                  [--lib-size NAME=BYTES]...\n");
    std::exit(2);
}

// Options are read from left to right and the last one to set a field wins. --smoke sets several
// at once, so "--smoke --seconds 5" measures latency for 5000 ms, while "--seconds 5 --smoke" ends
// up with 1500 ms.
Options parse(int argc, char **argv) {
    Options o;
    o.latency.duration = std::chrono::milliseconds(20000);
    o.scaling.max_threads = usable_cpus();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves the loop's index past it, so that the
        // value isn't read as an option in the next turn.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--smoke") {
            o.smoke = true;
            o.latency.duration = std::chrono::milliseconds(1500);
            o.latency.slice = std::chrono::microseconds(2000);
            o.latency.warmup = 3;
            o.heap_lookups = 20;
            o.scaling.per_point = std::chrono::milliseconds(100);
            o.scaling.repeats = 1;
        } else if (arg == "--csv") {
            o.csv = value();
        } else if (arg == "--seconds") {
            o.latency.duration = std::chrono::milliseconds(std::atol(value()) * 1000);
        } else if (arg == "--max-threads") {
            o.scaling.max_threads = std::atoi(value());
        } else if (arg == "--scaling-ms") {
            o.scaling.per_point = std::chrono::milliseconds(std::atol(value()));
        } else if (arg == "--repeats") {
            o.scaling.repeats = std::atoi(value());
        } else if (arg == "--responder-threads") {
            o.scaling_responders = std::atoi(value());
        } else if (arg == "--responder-spin-us") {
            o.responder_spin = std::chrono::microseconds(std::atol(value()));
        } else if (arg == "--icount") {
            o.icount_file = value();
        } else if (arg == "--lib-size") {
            const std::string kv = value();
            // Splits at the first '=': "libfoo=1234" gives the name "libfoo" and 1234 bytes.
            const std::size_t eq = kv.find('=');
            if (eq == std::string::npos) usage();
            o.sizes.push_back({kv.substr(0, eq), std::atol(kv.c_str() + eq + 1)});
        } else {
            usage();
        }
    }
    if (o.scaling.max_threads < 1) o.scaling.max_threads = 1;
    return o;
}

// Lines "case,total,memset" as the run script writes them.
std::map<std::string, InstructionCount> read_icount(const std::string &path) {
    std::map<std::string, InstructionCount> out;
    // Without --icount, or when the file can't be opened, the map stays empty and the run goes on
    // without instruction counts.
    if (path.empty()) return out;
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return out;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Cuts the line in place at its first comma. From "floor,1200,300" the key becomes
        // "floor", strtod reads 1200 and leaves rest at the second comma, and 300 is read from
        // behind it. Lines without a comma are skipped.
        char *comma = std::strchr(line, ',');
        if (comma == nullptr) continue;
        *comma = '\0';
        char *rest = nullptr;
        // A case named twice keeps one entry, with the total of the later line.
        InstructionCount &count = out[line];
        count.total = std::strtod(comma + 1, &rest);
        if (rest != nullptr && *rest == ',') count.memset = std::strtod(rest + 1, nullptr);
    }
    std::fclose(f);
    return out;
}

// A run whose lookups fail measures nothing: more than 1% failures in any
// case makes the run fail.
bool lookups_worked(const Results &r) {
    bool ok = true;
    for (const CaseLatency &c : r.latency) {
        // No samples at all counts as a failure too. Multiplying keeps the test in integers: of
        // 200 samples, 2 failures pass (200 > 200 is false) and 3 don't (300 > 200).
        if (c.summary.samples == 0 || c.summary.failures * 100 > c.summary.samples) {
            std::fprintf(stderr, "dnsq_bench: %s: %zu of %zu lookups failed\n", c.info->label,
                         c.summary.failures, c.summary.samples);
            ok = false;
        }
    }
    for (const CaseHeap &h : r.heap) {
        if (h.failures > 0) {
            std::fprintf(stderr, "dnsq_bench: %s: %d lookups failed while counting the heap\n",
                         h.info->label, h.failures);
            ok = false;
        }
    }
    for (const ScalingPoint &p : r.scaling) {
        // Holds the failures against a thousandth of both rates added up: at 60000 and 40000
        // lookups per second, 100 failures pass (100000 > 100001 is false) and 101 don't.
        if (p.failures * 1000 > static_cast<std::uint64_t>(p.floor_per_s + p.dnsq_per_s) + 1) {
            std::fprintf(stderr, "dnsq_bench: %llu lookups failed with %d threads\n",
                         static_cast<unsigned long long>(p.failures), p.threads);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// Exit status 2 means that the run could not be set up, 1 that the CSV could not be written or too
// many lookups failed.
int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    // Files are opened before the private /tmp hides the machine's.
    const std::map<std::string, InstructionCount> instructions = read_icount(opt.icount_file);
    // An unwritable path ends the run here, before the long measurements. An existing file is
    // emptied at this point.
    std::FILE *csv = std::fopen(opt.csv.c_str(), "we");
    if (csv == nullptr) {
        std::fprintf(stderr, "dnsq_bench: cannot write %s\n", opt.csv.c_str());
        return 2;
    }
    // Before any thread: a namespace can only be entered by a single thread.
    if (const std::string err = enter_bench_sandbox(); !err.empty()) {
        std::fprintf(stderr,
                     "dnsq_bench: no private namespace (%s); it needs root or unprivileged user "
                     "namespaces, and never runs on the machine's own network\n",
                     err.c_str());
        return 2;
    }
    // Has to come after the sandbox: the files it writes then land in the private mounts and leave
    // the machine's own alone.
    if (const std::string err = install_lookup_config(); !err.empty()) {
        std::fprintf(stderr, "dnsq_bench: %s\n", err.c_str());
        return 2;
    }

    Results r;
    r.machine = describe_machine();
    Responder responder;
    r.latency_responder_threads = 1;
    if (const std::string err = responder.start(r.latency_responder_threads, opt.responder_spin);
        !err.empty()) {
        std::fprintf(stderr, "dnsq_bench: %s\n", err.c_str());
        return 2;
    }
    std::fprintf(stderr, "dnsq_bench: latency, %lld ms in rounds...\n",
                 static_cast<long long>(opt.latency.duration.count()));
    r.latency = run_latency(all_cases(), opt.latency);
    std::fprintf(stderr, "dnsq_bench: heap, %d lookups per case...\n", opt.heap_lookups);
    r.heap = run_heap(all_cases(), opt.heap_lookups);

    // A positive --responder-threads wins. Otherwise it is a third of the lookup threads, but at
    // least 2: 24 threads give 8, and 4 give max(2, 1) = 2.
    r.scaling_responder_threads = opt.scaling_responders > 0
                                      ? opt.scaling_responders
                                      : std::max(2, opt.scaling.max_threads / 3);
    if (const std::string err = responder.start(r.scaling_responder_threads, opt.responder_spin);
        !err.empty()) {
        std::fprintf(stderr, "dnsq_bench: %s\n", err.c_str());
        return 2;
    }
    std::fprintf(stderr, "dnsq_bench: thread scaling up to %d threads...\n",
                 opt.scaling.max_threads);
    r.scaling = run_scaling(opt.scaling, responder);
    responder.stop();

    r.instructions = instructions;
    r.sizes = opt.sizes;
    r.smoke = opt.smoke;
    print_report(r, stdout);
    if (!write_csv(r, csv)) {
        std::fprintf(stderr, "dnsq_bench: cannot write %s\n", opt.csv.c_str());
        return 1;
    }
    std::fprintf(stderr, "dnsq_bench: CSV written to %s\n", opt.csv.c_str());
    // Judged last, so that a run with failed lookups still leaves its tables and CSV.
    return lookups_worked(r) ? 0 : 1;
}
