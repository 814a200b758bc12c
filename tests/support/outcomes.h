// What the tests hold a lookup's outcome against.
#pragma once

#include <netdb.h>

#include <cstdint>

namespace dnsq::test {

// Stored in errno and h_errno before a call: values no call of the library
// would store, so that one left untouched shows, and none left over from an
// earlier call can pass.
constexpr int kErrnoSentinel = 7919;
constexpr int kHerrnoSentinel = 7907;

// One second as the transaction takes its timeout, in microseconds.
constexpr std::int32_t kSecond = 1000000;

// The h_errno of a reply with RCODE `rcode` (1 to 15): NXDOMAIN says the
// name does not exist, SERVFAIL that another try may do; any other RCODE
// refuses the query for good.
constexpr int h_errno_of_rcode(unsigned rcode) {
    return rcode == 3 ? HOST_NOT_FOUND : rcode == 2 ? TRY_AGAIN : NO_RECOVERY;
}

}  // namespace dnsq::test
