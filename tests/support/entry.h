// A host entry as the tests hold it: owned, released by hostent_free, and
// read back as the texts of its address list (IPv6 in an AF_INET6 entry).
#pragma once

#include <netdb.h>

#include <memory>
#include <string>
#include <vector>

namespace dnsq::test {

struct EntryRelease {
    void operator()(hostent *entry) const;
};
using Entry = std::unique_ptr<hostent, EntryRelease>;

// The addresses in slot order, up to the first null slot or the list's end.
std::vector<std::string> addresses_of(const hostent &entry);

}  // namespace dnsq::test
