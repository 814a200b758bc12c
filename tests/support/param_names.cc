/*
 * Replaces, byte by byte, what isalnum rejects, so "a b" and "a-b" both become a_b.
 */
#include "support/param_names.h"

#include <cctype>

namespace dnsq::test {

std::string param_name(const char *description) {
    std::string name;
    // Without the cast a byte above 127 could be negative, which isalnum doesn't define.
    for (const char *c = description; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

}  // namespace dnsq::test
