#include "support/steps.h"

#include "support/dns_builder.h"

namespace dnsq::test {

Step silent() {
    return {};
}

Step rcode(unsigned code) {
    return {answer({}, rcode_flags(code))};
}

Step truncated() {
    return {answer({}, kTruncatedFlags)};
}

Step addresses(const char *address) {
    return {answer({address})};
}

// Not "{answer({})}" at the call: GCC 12 at -O3 takes that brace-built
// Step's std::function as maybe uninitialized.
Step no_addresses() {
    return {answer({})};
}

}  // namespace dnsq::test
