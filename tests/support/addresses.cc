/*
 * Turns address text and a host-order port into a zeroed dnsq_addr, and makes options that carry
 * only their size.
 */
#include "support/addresses.h"

#include <arpa/inet.h>

#include <cstring>

namespace dnsq::test {

dnsq_addr v4(const char *text, std::uint16_t port) {
    dnsq_addr a;
    // Clears padding too, which an initialiser need not do.
    std::memset(&a, 0, sizeof a);
    a.sin.sin_family = AF_INET;
    a.sin.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin.sin_addr);
    return a;
}

dnsq_addr v6(const char *text, std::uint16_t port, std::uint32_t scope) {
    dnsq_addr a;
    std::memset(&a, 0, sizeof a);
    a.sin6.sin6_family = AF_INET6;
    a.sin6.sin6_port = htons(port);
    // The scope id stays in host byte order, unlike the port.
    a.sin6.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &a.sin6.sin6_addr);
    return a;
}

dnsq_options blank_options() {
    dnsq_options o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    return o;
}

}  // namespace dnsq::test
