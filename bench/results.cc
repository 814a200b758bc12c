/*
 * Finds a case's latency or heap result by comparing key text in order; the first match wins, and
 * an unknown key gives null.
 */
#include "results.h"

#include <cstring>

namespace dnsq::bench {

const CaseLatency *Results::latency_of(const char *key) const {
    for (const CaseLatency &c : latency) {
        if (std::strcmp(c.info->key, key) == 0) return &c;
    }
    return nullptr;
}

const CaseHeap *Results::heap_of(const char *key) const {
    for (const CaseHeap &c : heap) {
        if (std::strcmp(c.info->key, key) == 0) return &c;
    }
    return nullptr;
}

}  // namespace dnsq::bench
