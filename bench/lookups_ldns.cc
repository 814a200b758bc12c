// ldns: one resolver object that names the responder, and per lookup the
// name turned into a domain name, the query, and the A records taken out.
#include <ldns/ldns.h>

#include <cstring>

#include "dns_reply.h"
#include "lookup_case.h"

namespace dnsq::bench {
namespace {

// Only the first A record of the answer section counts: a reply with the right address in second
// place is a failure. An error rcode is rejected before any record is looked at.
bool packet_holds_address(ldns_pkt *pkt) {
    if (ldns_pkt_get_rcode(pkt) != LDNS_RCODE_NOERROR) return false;
    ldns_rr_list *records = ldns_pkt_rr_list_by_type(pkt, LDNS_RR_TYPE_A, LDNS_SECTION_ANSWER);
    if (records == nullptr) return false;
    bool ok = false;
    if (ldns_rr_list_rr_count(records) > 0) {
        // Field 0 of an A record is its address; the size is checked first so that memcmp never
        // reads past a shorter field.
        const ldns_rdf *rdata = ldns_rr_rdf(ldns_rr_list_rr(records, 0), 0);
        ok = rdata != nullptr && ldns_rdf_size(rdata) == 4 &&
             std::memcmp(ldns_rdf_data(rdata), kAnswerAddress, 4) == 0;
    }
    // The list holds copies of the packet's records, so it is freed with its contents here, while
    // the packet itself stays the caller's to free.
    ldns_rr_list_deep_free(records);
    return ok;
}

class ResolverLookup final : public LookupCase {
  public:
    // Any failure during setup leaves `resolver_` null, which lookup() reports as a failed lookup
    // instead of throwing.
    ResolverLookup() {
        resolver_ = ldns_resolver_new();
        ldns_rdf *server = ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, kServerText);
        if (resolver_ == nullptr || server == nullptr ||
            ldns_resolver_push_nameserver(resolver_, server) != LDNS_STATUS_OK) {
            ldns_resolver_deep_free(resolver_);
            resolver_ = nullptr;
        }
        // The resolver keeps its own copy of the address, so this one is freed on success and
        // failure alike.
        ldns_rdf_deep_free(server);
        if (resolver_ == nullptr) return;
        ldns_resolver_set_retry(resolver_, 1);
        // Whole seconds only: 1000 ms gives 1 s, and a `kTimeoutMs` of 1500 would still give 1 s.
        ldns_resolver_set_timeout(resolver_, timeval{kTimeoutMs / 1000, 0});
    }
    ~ResolverLookup() override { ldns_resolver_deep_free(resolver_); }
    ResolverLookup(const ResolverLookup &) = delete;
    ResolverLookup &operator=(const ResolverLookup &) = delete;

    bool lookup() noexcept override {
        if (resolver_ == nullptr) return false;
        ldns_rdf *name = ldns_dname_new_frm_str(kHostName);
        if (name == nullptr) return false;
        ldns_pkt *pkt =
            ldns_resolver_query(resolver_, name, LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, LDNS_RD);
        // The verdict is taken before the packet and the name are freed, since the check reads the
        // packet's data.
        const bool ok = pkt != nullptr && packet_holds_address(pkt);
        ldns_pkt_free(pkt);
        ldns_rdf_deep_free(name);
        return ok;
    }

  private:
    ldns_resolver *resolver_ = nullptr;
};

}  // namespace

std::unique_ptr<LookupCase> make_ldns_resolver() {
    return std::make_unique<ResolverLookup>();
}

}  // namespace dnsq::bench
