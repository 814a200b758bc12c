#include "support/long_names.h"

#include <utility>

namespace dnsq::test {

std::string dotted_name(std::size_t length, char letter) {
    std::string name;
    while (name.size() < length) name += (name.size() % 64 == 63) ? '.' : letter;
    // A dot at the end would be the root's, not a character of the name: the
    // last label becomes one letter instead, the one before it 62.
    if (name.size() > 1 && name.back() == '.') std::swap(name[name.size() - 2], name.back());
    return name;
}

std::string numbered_name(const char *prefix, std::size_t number, const char *suffix) {
    // Appended, not prefix + std::string: GCC 12 at -O2 warns (-Wrestrict)
    // about the insert that operator+ makes for a short prefix.
    std::string name = prefix;
    name += std::to_string(number);
    name += suffix;
    return name;
}

}  // namespace dnsq::test
