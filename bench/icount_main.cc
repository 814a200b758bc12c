// dnsq_bench_icount CASE LOOKUPS: runs one case's lookups for callgrind.
// Only the main thread's measured loop is collected (run it with
// --collect-atstart=no); warm-up lookups and the responder thread are left
// out. Prints "pid=N lookups=N failures=N ..." so the caller can find the
// main thread's profile.
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "bench_sandbox.h"
#include "lookup_case.h"
#include "responder.h"

namespace {

double micros(const timeval &end, const timeval &start) {
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e6 +
           static_cast<double>(end.tv_usec - start.tv_usec);
}

}  // namespace

int main(int argc, char **argv) {
    using namespace dnsq::bench;
    if (argc != 3) {
        std::fprintf(stderr, "usage: dnsq_bench_icount CASE LOOKUPS\n");
        return 2;
    }
    const CaseInfo *info = find_case(argv[1]);
    const int lookups = std::atoi(argv[2]);
    if (info == nullptr || lookups < 1) {
        std::fprintf(stderr, "dnsq_bench_icount: unknown case or count\n");
        return 2;
    }
    if (const std::string err = enter_bench_sandbox(); !err.empty()) {
        std::fprintf(stderr, "dnsq_bench_icount: no private namespace: %s\n", err.c_str());
        return 2;
    }
    if (const std::string err = install_lookup_config(); !err.empty()) {
        std::fprintf(stderr, "dnsq_bench_icount: %s\n", err.c_str());
        return 2;
    }
    Responder responder;
    // Under valgrind the threads take turns: a spinning responder would
    // only slow the run down.
    if (const std::string err = responder.start(1, std::chrono::microseconds(0)); !err.empty()) {
        std::fprintf(stderr, "dnsq_bench_icount: %s\n", err.c_str());
        return 2;
    }
    auto lookup = info->make();
    for (int i = 0; i < 10; ++i) lookup->lookup();
    int failures = 0;
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < lookups; ++i) {
        if (!lookup->lookup()) ++failures;
    }
    CALLGRIND_TOGGLE_COLLECT;
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    lookup.reset();
    responder.stop();
    // Outside valgrind, the main thread's CPU time per lookup, split into
    // user and system time.
    std::printf("pid=%d lookups=%d failures=%d user_us=%.2f sys_us=%.2f\n",
                static_cast<int>(getpid()), lookups, failures,
                micros(after.ru_utime, before.ru_utime) / lookups,
                micros(after.ru_stime, before.ru_stime) / lookups);
    return failures == 0 ? 0 : 1;
}
