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
        char text[45];
        if (inet_ntop(AF_INET, addr, text, sizeof text) != nullptr)
            printf("%s \n", text);
        else
            puts("dnsq_gethostbyname: failed");
    }
}

}  // namespace dnsq
