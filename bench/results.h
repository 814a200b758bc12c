// Everything one run of the benchmark measured, as the report prints it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "heap_run.h"
#include "latency_run.h"
#include "scaling_run.h"

namespace dnsq::bench {

struct LibrarySize {
    std::string name;
    long bytes = 0;
};

// User-space instructions per lookup, and how many of them memset ran.
struct InstructionCount {
    double total = 0;
    double memset = 0;
};

struct Results {
    std::string machine;
    int latency_responder_threads = 0;
    int scaling_responder_threads = 0;
    std::vector<CaseLatency> latency;
    std::vector<CaseHeap> heap;
    std::map<std::string, InstructionCount> instructions;  // by case key
    std::vector<ScalingPoint> scaling;
    std::vector<LibrarySize> sizes;
    // A smoke run is too short to measure: its targets are shown, not judged.
    bool smoke = false;

    const CaseLatency *latency_of(const char *key) const;
    const CaseHeap *heap_of(const char *key) const;
};

}  // namespace dnsq::bench
