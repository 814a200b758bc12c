// Names for the rows of a parameterised test, from their descriptions.
#pragma once

#include <string>

namespace dnsq::test {

// `description` as a GoogleTest parameter name: its ASCII letters and
// digits as they are, '_' for every other byte (a name allows no more).
std::string param_name(const char *description);

}  // namespace dnsq::test
