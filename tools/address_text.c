/*
 * Converts addresses between text and dnsq_addr, in both directions. A colon in the text sends it
 * to the IPv6 parser, the rest goes to the dotted-quad one, and each returns null or a message
 * with one %s for the caller to fill. The address is zeroed first and its family set last, so
 * refused text leaves the family unset. Scope id 0 stands for "no scope" throughout.
 */
#include "address_text.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A scope: a device's index by its name, or a number. 0 when it is neither. */
static uint32_t scope_of(const char *text) {
    /* The leading digit is checked here because strtoul would also take spaces and a sign. A name
       that starts with a digit is thus read as a number: "4g0" stops at 'g' and gives 0. */
    if (text[0] >= '0' && text[0] <= '9') {
        char *end = NULL;
        errno = 0;
        const unsigned long value = strtoul(text, &end, 10);
        /* The range test refuses 4294967296 where long has 64 bits; errno catches it where long
           has 32. */
        return *end == '\0' && errno == 0 && value <= UINT32_MAX ? (uint32_t)value : 0;
    }
    return if_nametoindex(text);
}

static const char *parse_ipv6(const char *text, dnsq_addr *addr) {
    char host[INET6_ADDRSTRLEN];
    const char *percent = strchr(text, '%');
    /* "fe80::1%eth0" gives 7: inet_pton takes no scope, so the part before '%' is copied out
       alone. */
    const size_t len = percent != NULL ? (size_t)(percent - text) : strlen(text);
    if (len >= sizeof host) return "not an IPv4 or IPv6 address: '%s'";
    memcpy(host, text, len);
    host[len] = '\0';
    struct sockaddr_in6 *sin6 = &addr->sin6;
    if (inet_pton(AF_INET6, host, &sin6->sin6_addr) != 1)
        return "not an IPv4 or IPv6 address: '%s'";
    /* The library refuses both: an IPv4 address is given as IPv4. */
    if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr))
        return "'%s' is IPv4 written as IPv6: give it as a dotted quad";
    if (IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr)) return "%s names no address";
    if (percent != NULL) {
        if (percent[1] == '\0') return "'%s' has an empty scope";
        sin6->sin6_scope_id = scope_of(percent + 1);
        /* "%0" is refused here too, since 0 is also what a failed conversion gives. */
        if (sin6->sin6_scope_id == 0)
            return "the scope of '%s' is neither a device nor a number above 0";
    }
    sin6->sin6_family = AF_INET6;
    return NULL;
}

const char *parse_address(const char *text, dnsq_addr *addr) {
    memset(addr, 0, sizeof *addr);
    if (strchr(text, ':') != NULL) return parse_ipv6(text, addr);
    if (inet_pton(AF_INET, text, &addr->sin.sin_addr) != 1)
        return "not a dotted-quad IPv4 or an IPv6 address: '%s'";
    /* 0.0.0.0 is "no server", and 255.255.255.255 inet_addr's value for text
     * that does not convert: the library refuses both. */
    if (addr->sin.sin_addr.s_addr == 0 || addr->sin.sin_addr.s_addr == INADDR_NONE)
        return "%s names no address";
    addr->sin.sin_family = AF_INET;
    return NULL;
}

int lacks_scope(const dnsq_addr *addr) {
    return addr->sa.sa_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&addr->sin6.sin6_addr) &&
           addr->sin6.sin6_scope_id == 0;
}

const char *address_text(const dnsq_addr *addr, char *buf) {
    switch (addr->sa.sa_family) {
        case AF_INET:
            return inet_ntop(AF_INET, &addr->sin.sin_addr, buf, ADDRESS_TEXT_SIZE);
        case AF_INET6: {
            /* The smaller size is enough for any IPv6 address, and leaves the rest of `buf` for
               the scope. */
            inet_ntop(AF_INET6, &addr->sin6.sin6_addr, buf, INET6_ADDRSTRLEN);
            const uint32_t scope = addr->sin6.sin6_scope_id;
            if (scope == 0) return buf;
            char device[IF_NAMESIZE];
            const size_t len = strlen(buf);
            /* A device may have gone since its index was stored; the number then stands in, as in
               "%7". */
            if (if_indextoname(scope, device) != NULL)
                snprintf(buf + len, ADDRESS_TEXT_SIZE - len, "%%%s", device);
            else
                snprintf(buf + len, ADDRESS_TEXT_SIZE - len, "%%%u", (unsigned)scope);
            return buf;
        }
        default:
            strcpy(buf, "none");
            return buf;
    }
}
