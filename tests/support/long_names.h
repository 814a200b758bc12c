// Host names of a given length, for the tests of the name limits.
#pragma once

#include <cstddef>
#include <string>

namespace dnsq::test {

// `length` characters of `letter` in labels of at most 63, a dot between
// two and none at the end: only the length can make the name too long.
std::string dotted_name(std::size_t length, char letter = 'a');

}  // namespace dnsq::test
