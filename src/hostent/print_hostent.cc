#include <arpa/inet.h>
#include <stdio.h>

#include <cstddef>

#include "hostent/hostent_internal.h"

namespace dnsq {

void print_entry(const hostent *entry) noexcept {
    if (entry == nullptr || entry->h_addr_list == nullptr) return;
    // Any other type is printed as IPv4, as entries always were before.
    const int family = entry->h_addrtype == AF_INET6 ? AF_INET6 : AF_INET;
    // Every slot is visited: an entry a caller edited may have gaps.
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS; ++i) {
        const char *addr = entry->h_addr_list[i];
        if (addr == nullptr) continue;
        // Room for either family: inet_ntop can't fail here.
        char text[INET6_ADDRSTRLEN];
        printf("%s \n", inet_ntop(family, addr, text, sizeof text));
    }
}

}  // namespace dnsq
