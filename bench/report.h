// The run's numbers as a table for people and as CSV for tools.
#pragma once

#include <cstdio>
#include <string>

#include "results.h"

namespace dnsq::bench {

// The tables and the targets' verdicts, in Markdown.
void print_report(const Results &r, std::FILE *out);

// One row per number: section,case,threads,metric,value. Closes `out`;
// false when the file could not be written.
bool write_csv(const Results &r, std::FILE *out);

}  // namespace dnsq::bench
