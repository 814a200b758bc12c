/* What the lab's lookup drivers print of a result, in the form the lab's
 * checks read (checks.sh). */
#ifndef LAB_PRINT_H
#define LAB_PRINT_H

#include <arpa/inet.h>
#include <netdb.h>
#include <stddef.h>
#include <stdio.h>

/* "found ADDR ..." (the entry's addresses in its order), "empty" (an entry
 * without address) or "none" (no result). */
static void print_entry(const struct hostent *entry) {
    if (entry == NULL) {
        puts("none");
        return;
    }
    if (entry->h_addr_list[0] == NULL) {
        puts("empty");
        return;
    }
    fputs("found", stdout);
    for (char **addr = entry->h_addr_list; *addr != NULL; ++addr) {
        char text[INET6_ADDRSTRLEN];
        printf(" %s", inet_ntop(entry->h_addrtype, *addr, text, sizeof text));
    }
    putchar('\n');
}

struct named {
    int value;
    const char *name;
};

static void print_named(int value, const struct named *names, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (names[i].value == value) {
            printf(" %s", names[i].name);
            return;
        }
    }
    printf(" %d", value);
}

/* "why H E": h_errno and errno by name (their numbers differ between
 * targets), errno by one of the driver's own ERRNO_NAMES; others as
 * numbers. */
static void print_why(int h_error, int sys_error, const struct named *errno_names,
                      size_t errno_count) {
    static const struct named h_names[] = {
        {HOST_NOT_FOUND, "HOST_NOT_FOUND"}, {TRY_AGAIN, "TRY_AGAIN"},
        {NO_RECOVERY, "NO_RECOVERY"},       {NO_DATA, "NO_DATA"},
        {NETDB_INTERNAL, "NETDB_INTERNAL"},
    };
    fputs("why", stdout);
    print_named(h_error, h_names, sizeof h_names / sizeof h_names[0]);
    print_named(sys_error, errno_names, errno_count);
    putchar('\n');
}

#endif
