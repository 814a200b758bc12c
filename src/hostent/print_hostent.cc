#include <arpa/inet.h>
#include <stdio.h>

#include <cstddef>

#include "hostent/hostent_internal.h"

namespace dnsq {

void print_entry(const hostent *entry) noexcept {
    if (entry == nullptr || entry->h_addr_list == nullptr) return;
    // Every slot is visited: an entry a caller edited may have gaps.
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS; ++i) {
        const char *addr = entry->h_addr_list[i];
        if (addr == nullptr) continue;
        // An IPv4 address always fits: inet_ntop can't fail here.
        char text[INET_ADDRSTRLEN];
        printf("%s \n", inet_ntop(AF_INET, addr, text, sizeof text));
    }
}

}  // namespace dnsq
