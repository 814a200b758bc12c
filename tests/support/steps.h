// A scripted server's steps as the tables of lookups name them: silence,
// an RCODE, a truncated reply, an answer with or without an address.
#pragma once

#include "support/scripted_server.h"

namespace dnsq::test {

Step silent();
// No record, RCODE `code`.
Step rcode(unsigned code);
// TC set and no record: the answer did not fit in UDP.
Step truncated();
// An answer of the one IPv4 `address`.
Step addresses(const char *address);
// An answer of no record, RCODE 0.
Step no_addresses();

}  // namespace dnsq::test
