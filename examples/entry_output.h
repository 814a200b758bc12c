/* What the examples print of a lookup's result: "NAME ADDRESS" lines on
 * standard output, and "NAME: why" on standard error for a name without
 * an address. */
#ifndef ENTRY_OUTPUT_H
#define ENTRY_OUTPUT_H

#include <arpa/inet.h>
#include <dnsq.h>
#include <stdio.h>

#include "outcome_text.h"

/* The addresses of an entry, IPv4 or IPv6 as h_addrtype says. Returns 0
 * when there was one, 1 when the entry holds none (h_errno NO_DATA: the
 * name is there, without an address of the type asked). The entry's
 * h_aliases is a null pointer, not an empty list, so it is not walked. */
static inline int print_entry(const char *name, const struct hostent *entry) {
    char text[INET6_ADDRSTRLEN];
    if (entry->h_addr_list[0] == NULL) {
        fprintf(stderr, "%s: no address\n", name);
        return 1;
    }
    for (char **addr = entry->h_addr_list; *addr != NULL; ++addr)
        if (inet_ntop(entry->h_addrtype, *addr, text, sizeof text) != NULL)
            printf("%s %s\n", name, text);
    return 0;
}

/* A lookup that gave no entry: why, from h_errno and errno as they are
 * right after the call. Returns 1. */
static inline int print_failure(const char *name, int h_error, int sys_error) {
    char text[160];
    fprintf(stderr, "%s: %s\n", name, outcome_text(h_error, sys_error, text, sizeof text));
    return 1;
}

#endif
