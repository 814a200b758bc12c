// Host names that tests build: of a given length, for the tests of the name
// limits, and numbered, for many lookups that each need a name of their own.
#pragma once

#include <cstddef>
#include <string>

namespace dnsq::test {

// `length` characters of `letter` in labels of at most 63, a dot between
// two and none at the end: only the length can make the name too long.
std::string dotted_name(std::size_t length, char letter = 'a');

// `prefix`, the number in decimal, then `suffix`: numbered_name("n", 7) is
// "n7.test".
std::string numbered_name(const char *prefix, std::size_t number, const char *suffix = ".test");

}  // namespace dnsq::test
