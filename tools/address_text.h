/* A server or source address as the command line gives it and as a line
 * shows it: IPv4 as a dotted quad, IPv6 with an optional %scope. */
#ifndef DNSQ_TOOL_ADDRESS_TEXT_H
#define DNSQ_TOOL_ADDRESS_TEXT_H

#include <dnsq.h>
#include <net/if.h>
#include <netinet/in.h>

/* Room for the longest address shown: IPv6, '%' and a device name. */
#define ADDRESS_TEXT_SIZE (INET6_ADDRSTRLEN + 1 + IF_NAMESIZE)

/* Reads `text` into `addr` (port 0). Strict: four decimal numbers of 0 to
 * 255 (inet_pton's IPv4, not inet_addr's "127.1" or octal), or an IPv6
 * address as inet_pton takes it, then optionally "%" and a device name or
 * a scope number. Null, or the message that refuses the text, with one %s
 * for the text. */
const char *parse_address(const char *text, dnsq_addr *addr);

/* Whether `addr` is a link-local IPv6 address without a scope: the lookup
 * must take one from its device. */
int lacks_scope(const dnsq_addr *addr);

/* `addr` as text into `buf` (ADDRESS_TEXT_SIZE bytes): "none" when it is
 * none; a scope as its device's name, or its number. Returns `buf`. */
const char *address_text(const dnsq_addr *addr, char *buf);

#endif
