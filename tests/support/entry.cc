/*
 * Hands entries back through the library's hostent_free and lists their addresses as text.
 */
#include "support/entry.h"

#include "dnsq.h"
#include "support/dns_builder.h"

namespace dnsq::test {

void EntryRelease::operator()(hostent *entry) const {
    hostent_free(entry);
}

std::vector<std::string> addresses_of(const hostent &entry) {
    std::vector<std::string> out;
    // The count is tested first, so no slot at or past DNSQ_MAX_ADDRS is read.
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS && entry.h_addr_list[i] != nullptr; ++i)
        out.push_back(ipv4_text(reinterpret_cast<const unsigned char *>(entry.h_addr_list[i])));
    return out;
}

}  // namespace dnsq::test
