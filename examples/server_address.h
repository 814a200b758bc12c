/* A server's or a source's address from its text, "192.0.2.53", "2001:db8::53"
 * or "fe80::1%eth0" (a link-local address with its device), as the
 * library's dnsq_addr: the socket address with its family, port 0 (53 for
 * a server, any for a source). */
#ifndef SERVER_ADDRESS_H
#define SERVER_ADDRESS_H

#include <dnsq.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

/* 0, or -1 when the text is no numeric address. */
static inline int server_address(const char *text, dnsq_addr *out) {
    struct addrinfo hints, *found;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST; /* never a name: that would need a lookup */
    if (getaddrinfo(text, NULL, &hints, &found) != 0) return -1;
    memset(out, 0, sizeof *out);
    int ok = found->ai_addrlen <= sizeof *out;
    if (ok) memcpy(out, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return ok ? 0 : -1;
}

#endif
