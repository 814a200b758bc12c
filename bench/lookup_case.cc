/*
 * Keeps the single table that ties each case's key and label to the function that builds it, and
 * tests whether a lookup's result carries the expected address.
 */
#include "lookup_case.h"

#include <cstring>

#include "dns_reply.h"

namespace dnsq::bench {
namespace {

// The report and the targets name several of these keys as literals, so a key renamed here must be
// renamed there as well.
const CaseInfo kCases[] = {
    {"floor", "floor: socket..close by hand", make_floor},
    {"floor_draw", "floor with the ID's getrandom draw", make_floor_with_draw},
    {"dnsq_txn", "dnsq transaction", make_dnsq_transaction},
    {"dnsq_server", "dnsq_gethostbyname, server", make_dnsq_with_server},
    {"dnsq_device", "dnsq_gethostbyname, dev+file+script", make_dnsq_with_device},
    {"dnsq_closed", "dnsq_gethostbyname, file, primary port closed", make_dnsq_primary_closed},
    {"cares_oneshot", "c-ares, one-shot channel", make_cares_one_shot},
    {"cares_reused", "c-ares, reused channel", make_cares_reused},
    {"cares_stayopen", "c-ares, reused, socket kept open", make_cares_stay_open},
    {"glibc", "glibc res_nquery", make_glibc_res_nquery},
    {"ldns", "ldns resolver", make_ldns_resolver},
};

}  // namespace

std::span<const CaseInfo> all_cases() {
    return kCases;
}

const CaseInfo *find_case(std::string_view key) {
    for (const CaseInfo &c : kCases) {
        // The string_view on the left makes this compare characters, not pointers.
        if (key == c.key) return &c;
    }
    return nullptr;
}

// A null entry or an empty address list counts as no answer, so a failed lookup's result can be
// passed straight in. Addresses after the first are not looked at.
bool holds_answer(const hostent *entry) noexcept {
    return entry != nullptr && entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr &&
           std::memcmp(entry->h_addr_list[0], kAnswerAddress, sizeof kAnswerAddress) == 0;
}

}  // namespace dnsq::bench
