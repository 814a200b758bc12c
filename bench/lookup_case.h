// The ways of resolving the benchmark's name that are measured side by side.
// Each is set up once (a channel, a resolver state) and then looked up many
// times; an object serves one thread.
#pragma once

#include <netdb.h>

#include <memory>
#include <span>
#include <string_view>

namespace dnsq::bench {

inline constexpr const char *kHostName = "www.example.com";
inline constexpr const char *kServerText = "127.0.0.1";
inline constexpr int kTimeoutMs = 1000;

class LookupCase {
  public:
    virtual ~LookupCase() = default;
    // One lookup; true when it yielded the responder's address.
    virtual bool lookup() noexcept = 0;
};

struct CaseInfo {
    const char *key;    // short name for the CSV and the command line
    const char *label;  // what the table shows
    std::unique_ptr<LookupCase> (*make)();
};

// All cases, in the order of the table; the first is the floor, the second
// the floor with the ID's random draw.
std::span<const CaseInfo> all_cases();
const CaseInfo *find_case(std::string_view key);

// True when `entry` holds the responder's address first.
bool holds_answer(const hostent *entry) noexcept;

std::unique_ptr<LookupCase> make_floor();
std::unique_ptr<LookupCase> make_floor_with_draw();
std::unique_ptr<LookupCase> make_dnsq_transaction();
std::unique_ptr<LookupCase> make_dnsq_with_server();
std::unique_ptr<LookupCase> make_dnsq_with_device();
std::unique_ptr<LookupCase> make_dnsq_primary_closed();
std::unique_ptr<LookupCase> make_cares_one_shot();
std::unique_ptr<LookupCase> make_cares_reused();
std::unique_ptr<LookupCase> make_cares_stay_open();
std::unique_ptr<LookupCase> make_glibc_res_nquery();
std::unique_ptr<LookupCase> make_ldns_resolver();

}  // namespace dnsq::bench
