#include "config/server_text.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdint>
#include <cstring>

namespace dnsq::config {
namespace {

bool parse_ipv4(const char *text, dnsq_addr &out) noexcept {
    // INADDR_NONE is also what 255.255.255.255 converts to: both are refused.
    const in_addr_t addr = inet_addr(text);
    if (addr == INADDR_NONE) return false;
    clear(out);
    if (addr == 0) return true;
    out.sin.sin_family = AF_INET;
    out.sin.sin_port = htons(kServerPort);
    out.sin.sin_addr.s_addr = addr;
    return true;
}

// Digits alone are an index; anything else is a device name.
bool parse_scope(const char *text, std::uint32_t &scope) noexcept {
    if (*text == '\0') return false;
    std::uint64_t n = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > UINT32_MAX) return false;
    }
    if (*p == '\0') {
        scope = static_cast<std::uint32_t>(n);
        return true;
    }
    if (::strnlen(text, DNSQ_NAME_FIELD_SIZE) >= DNSQ_NAME_FIELD_SIZE) return false;
    scope = ::if_nametoindex(text);
    return scope != 0;
}

bool parse_ipv6(const char *text, dnsq_addr &out) noexcept {
    // The address ends at its "%" or at the text's end. Scanned here, not
    // by strchr and strlen: each libc import costs the library a symbol,
    // its name and, on MIPS, a GOT slot and a stub.
    char addr_text[INET6_ADDRSTRLEN];
    std::size_t len = 0;
    for (; text[len] != '\0' && text[len] != '%'; ++len) {
        if (len + 1 >= sizeof addr_text) return false;
        addr_text[len] = text[len];
    }
    addr_text[len] = '\0';
    const char *percent = text[len] == '%' ? text + len : nullptr;
    in6_addr addr;
    if (::inet_pton(AF_INET6, addr_text, &addr) != 1 || IN6_IS_ADDR_V4MAPPED(&addr)) return false;
    std::uint32_t scope = 0;
    if (percent != nullptr && !parse_scope(percent + 1, scope)) return false;
    clear(out);
    if (IN6_IS_ADDR_UNSPECIFIED(&addr)) return true;
    out.sin6.sin6_family = AF_INET6;
    out.sin6.sin6_port = htons(kServerPort);
    out.sin6.sin6_addr = addr;
    out.sin6.sin6_scope_id = scope;
    return true;
}

}  // namespace

bool parse_server(const char *text, Families families, dnsq_addr &out) noexcept {
    if (parse_ipv4(text, out)) return true;
    // Text without a colon is no IPv6 address either: inet_pton refuses it
    // before any scope is looked up.
    return families == Families::kBoth && parse_ipv6(text, out);
}

}  // namespace dnsq::config
