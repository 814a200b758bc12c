// What the benchmark must show, judged against one run's numbers (a missed
// target is reported, never an error; the limits are in targets.cc):
// - the transaction's median within kFloorLimit times the floor's, the same
//   system calls written by hand: a lookup is nearly all kernel time, so the
//   library's own work must stay small beside it;
// - faster than each peer library asked the same question (c-ares on a
//   one-shot channel, the C library's res_nquery, ldns), and no slower than
//   c-ares on a reused channel: otherwise a router would do better to carry
//   one of them;
// - throughput at least kScalingLimit of linear in the thread count, up to
//   the core count: a lookup takes no lock and shares no state, so threads
//   that look up names at once must not slow each other down.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace dnsq::bench {

struct Verdict {
    std::string target;
    std::string measured;
    bool met = false;
};

// One verdict per target whose numbers the run has.
std::vector<Verdict> judge_targets(const Results &r);

}  // namespace dnsq::bench
