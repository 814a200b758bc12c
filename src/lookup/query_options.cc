#include "lookup/query_options.h"

#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

#include <cerrno>
#include <cstddef>

namespace dnsq {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint32_t kKnownFlags = DNSQ_FLAG_NO_EDNS;

// The caller's struct as this library knows it: what lies past the last
// member known must be zero (a newer caller's options left unset), or an
// option would be dropped without a word.
bool read_options(const dnsq_options &given, dnsq_options &known) noexcept {
    const std::size_t size = given.size;
    if (size < DNSQ_OPTIONS_SIZE_1) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&given);
    for (std::size_t i = DNSQ_OPTIONS_SIZE_1; i < size; ++i)
        if (bytes[i] != 0) return false;
    memset(&known, 0, sizeof known);
    memcpy(&known, &given, DNSQ_OPTIONS_SIZE_1);
    return true;
}

bool is_v4_mapped(const in6_addr &a) noexcept {
    return IN6_IS_ADDR_V4MAPPED(&a);
}

// A link-local address means nothing without the link it is on: its scope
// is the device's, and one that can't be told is refused rather than sent
// with scope 0 to whichever link the kernel picks.
int fill_scope(sockaddr_in6 &a, const char *device) noexcept {
    if (!IN6_IS_ADDR_LINKLOCAL(&a.sin6_addr) || a.sin6_scope_id != 0) return 0;
    if (device == nullptr) return EINVAL;
    const unsigned index = if_nametoindex(device);
    if (index == 0) return ENODEV;
    a.sin6_scope_id = index;
    return 0;
}

// The source is bound with port 0, so the kernel still draws a random
// local port for each query.
int check_source(dnsq_addr &source, const char *device) noexcept {
    switch (source.sa.sa_family) {
        case AF_UNSPEC:
            memset(&source, 0, sizeof source);
            return 0;
        case AF_INET:
            return source.sin.sin_port == 0 ? 0 : EINVAL;
        case AF_INET6:
            if (source.sin6.sin6_port != 0 || is_v4_mapped(source.sin6.sin6_addr)) return EINVAL;
            return fill_scope(source.sin6, device);
        default:
            return EINVAL;
    }
}

}  // namespace

int check_options(const dnsq_options *opts, QueryOptions &out) noexcept {
    QueryOptions checked;
    checked.edns = true;
    if (opts == nullptr) {
        out = checked;
        return 0;
    }
    dnsq_options o;
    if (!read_options(*opts, o)) return EINVAL;
    if (o.type != 0 && o.type != DNSQ_TYPE_A && o.type != DNSQ_TYPE_AAAA) return EINVAL;
    if ((o.flags & ~kKnownFlags) != 0) return EINVAL;
    // The kernel would cut a longer name to 15 characters: another device.
    if (o.device != nullptr && strnlen(o.device, DNSQ_NAME_FIELD_SIZE) >= DNSQ_NAME_FIELD_SIZE)
        return EINVAL;
    checked.qtype = o.type == DNSQ_TYPE_AAAA ? DNSQ_TYPE_AAAA : DNSQ_TYPE_A;
    checked.edns = (o.flags & DNSQ_FLAG_NO_EDNS) == 0;
    checked.mark = o.mark;
    checked.timeout_ms = o.timeout_ms;
    checked.device = o.device != nullptr && o.device[0] != '\0' ? o.device : nullptr;
    checked.source = o.source;
    if (const int err = check_source(checked.source, checked.device)) return err;
    out = checked;
    return 0;
}

int check_server(const dnsq_addr *server, const QueryOptions &opts, dnsq_addr &out) noexcept {
    if (server == nullptr) return EINVAL;
    const int family = server->sa.sa_family;
    const int source_family = opts.source.sa.sa_family;
    if (source_family != AF_UNSPEC && source_family != family) return EINVAL;
    dnsq_addr to;
    memset(&to, 0, sizeof to);
    if (family == AF_INET) {
        to.sin = server->sin;
        if (to.sin.sin_addr.s_addr == INADDR_ANY) return EINVAL;
        if (to.sin.sin_port == 0) to.sin.sin_port = htons(kDnsPort);
    } else if (family == AF_INET6) {
        to.sin6 = server->sin6;
        const in6_addr &a = to.sin6.sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&a) || is_v4_mapped(a)) return EINVAL;
        if (const int err = fill_scope(to.sin6, opts.device)) return err;
        if (to.sin6.sin6_port == 0) to.sin6.sin6_port = htons(kDnsPort);
    } else {
        return EINVAL;
    }
    out = to;
    return 0;
}

}  // namespace dnsq
