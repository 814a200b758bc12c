// The targets, judged against one run's numbers.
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
