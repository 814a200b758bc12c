/*
 * Frees a host entry through its owner's deleter and renders its address list as text.
 */
#include "support/entry.h"

#include <sys/socket.h>

#include "dnsq.h"
#include "support/dns_builder.h"

namespace dnsq::test {

void EntryRelease::operator()(hostent *entry) const {
    hostent_free(entry);
}

std::vector<std::string> addresses_of(const hostent &entry) {
    std::vector<std::string> out;
    // The index is tested first, since a full list is read without needing a null slot.
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS && entry.h_addr_list[i] != nullptr; ++i) {
        const auto *addr = reinterpret_cast<const unsigned char *>(entry.h_addr_list[i]);
        out.push_back(entry.h_addrtype == AF_INET6 ? ipv6_text(addr) : ipv4_text(addr));
    }
    return out;
}

}  // namespace dnsq::test
