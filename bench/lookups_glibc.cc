// The C library's resolver: res_nquery with a state of our own that names
// the responder as its only server. The answer's A records are read with
// ns_parserr, so that every case ends with the addresses in hand.
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

#include "dns_reply.h"
#include "lookup_case.h"

namespace dnsq::bench {
namespace {

bool answer_holds_address(const unsigned char *answer, int len) {
    ns_msg msg{};
    if (ns_initparse(answer, len, &msg) != 0) return false;
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr{};
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return false;
        if (ns_rr_type(rr) == ns_t_a && ns_rr_rdlen(rr) == 4)
            return std::memcmp(ns_rr_rdata(rr), kAnswerAddress, 4) == 0;
    }
    return false;
}

class ResNqueryLookup final : public LookupCase {
  public:
    ResNqueryLookup() {
        ready_ = res_ninit(&state_) == 0;
        // One try, one second, at the responder only; nothing from the
        // machine's resolver configuration that would change the query.
        state_.nscount = 1;
        state_.nsaddr_list[0].sin_family = AF_INET;
        state_.nsaddr_list[0].sin_port = htons(53);
        state_.nsaddr_list[0].sin_addr.s_addr = inet_addr(kServerText);
        state_.retry = 1;
        state_.retrans = kTimeoutMs / 1000;
        state_.options &= ~static_cast<unsigned long>(RES_ROTATE | RES_USE_EDNS0 | RES_USEVC);
    }
    ~ResNqueryLookup() override {
        if (ready_) res_nclose(&state_);
    }
    ResNqueryLookup(const ResNqueryLookup &) = delete;
    ResNqueryLookup &operator=(const ResNqueryLookup &) = delete;

    bool lookup() noexcept override {
        if (!ready_) return false;
        unsigned char answer[1472];
        const int len = res_nquery(&state_, kHostName, ns_c_in, ns_t_a, answer, sizeof answer);
        return len > 0 && answer_holds_address(answer, len);
    }

  private:
    struct __res_state state_ {};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<LookupCase> make_glibc_res_nquery() {
    return std::make_unique<ResNqueryLookup>();
}

}  // namespace dnsq::bench
