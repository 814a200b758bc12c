/* lab_uplink: one lookup through the calls that take options (dnsq_options),
 * made the way a multi-WAN daemon makes it, and what came of it.
 *
 *   lab_uplink [-d DEV] [-T A|AAAA] [-m MARK] [-S SOURCE] [-E] [-t MS]
 *              [-s SERVER [-s SECONDARY]] HOST
 *
 * With -s: dnsq_lookup_servers through the servers given (IPv4, or IPv6
 * with an optional %DEVICE or %NUMBER scope); without: dnsq_lookup_device,
 * the servers of DEV's interface. -E turns EDNS0 off. Prints as lab_lookup
 * does: "found ADDR ..." (the entry's addresses in its order, of its
 * family), "empty" or "none", then "ms N", and for no result "why H E".
 * Exit 0; 3 when the call left a descriptor open; 2 for bad usage.
 *
 * Plain C, so that it builds against any libc the library is built for. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "lab_descriptors.h"
#include "lab_print.h"

/* The errno values its lookups end with, by name. */
static const struct named errno_names[] = {
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENETUNREACH, "ENETUNREACH"},
    {EMSGSIZE, "EMSGSIZE"},
    {EINVAL, "EINVAL"},
    {EPERM, "EPERM"},
    {EACCES, "EACCES"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENODEV, "ENODEV"},
};

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* TEXT: an IPv4 address, or IPv6 with an optional %DEVICE or %NUMBER. */
static int parse_addr(const char *text, dnsq_addr *addr) {
    char host[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    if (strlen(text) >= sizeof host) return -1;
    strcpy(host, text);
    memset(addr, 0, sizeof *addr);
    if (inet_pton(AF_INET, host, &addr->sin.sin_addr) == 1) {
        addr->sin.sin_family = AF_INET;
        return 0;
    }
    char *scope = strchr(host, '%');
    if (scope != NULL) *scope++ = '\0';
    if (inet_pton(AF_INET6, host, &addr->sin6.sin6_addr) != 1) return -1;
    addr->sin6.sin6_family = AF_INET6;
    if (scope != NULL) {
        char *end;
        const unsigned long number = strtoul(scope, &end, 10);
        addr->sin6.sin6_scope_id = *end == '\0' ? (uint32_t)number : if_nametoindex(scope);
        if (addr->sin6.sin6_scope_id == 0) return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    dnsq_options opts;
    memset(&opts, 0, sizeof opts);
    opts.size = sizeof opts;
    dnsq_addr servers[2];
    memset(servers, 0, sizeof servers);
    int nservers = 0;
    for (int opt; (opt = getopt(argc, argv, "d:T:m:S:Et:s:")) != -1;) {
        switch (opt) {
            case 'd':
                opts.device = optarg;
                break;
            case 'T':
                if (strcmp(optarg, "A") == 0)
                    opts.type = DNSQ_TYPE_A;
                else if (strcmp(optarg, "AAAA") == 0)
                    opts.type = DNSQ_TYPE_AAAA;
                else
                    opts.type = (uint32_t)atoi(optarg); /* to see a refusal */
                break;
            case 'm':
                opts.mark = (uint32_t)strtoul(optarg, NULL, 0);
                break;
            case 'S':
                if (parse_addr(optarg, &opts.source) != 0) return 2;
                break;
            case 'E':
                opts.flags |= DNSQ_FLAG_NO_EDNS;
                break;
            case 't':
                opts.timeout_ms = atoi(optarg);
                break;
            case 's':
                if (nservers == 2 || parse_addr(optarg, &servers[nservers]) != 0) return 2;
                ++nservers;
                break;
            default:
                return 2;
        }
    }
    if (optind + 1 != argc) {
        fputs(
            "usage: lab_uplink [-d DEV] [-T A|AAAA] [-m MARK] [-S SOURCE] [-E] [-t MS] "
            "[-s SERVER [-s SECONDARY]] HOST\n",
            stderr);
        return 2;
    }

    const long descriptors = open_descriptors();
    const long long start = now_ms();
    struct hostent *entry = nservers > 0
                                ? dnsq_lookup_servers(argv[optind], &servers[0],
                                                      nservers > 1 ? &servers[1] : NULL, &opts)
                                : dnsq_lookup_device(argv[optind], &opts);
    const int h_error = h_errno;
    const int sys_error = errno;
    const long long took = now_ms() - start;

    print_entry(entry);
    printf("ms %lld\n", took);
    if (entry == NULL)
        print_why(h_error, sys_error, errno_names, sizeof errno_names / sizeof errno_names[0]);
    hostent_free(entry);

    const long after = open_descriptors();
    if (after != descriptors) {
        fprintf(stderr, "lab_uplink: %ld descriptors open before the call, %ld after\n",
                descriptors, after);
        return 3;
    }
    return 0;
}
