/* One lookup through servers the caller names. It needs no zone script and
 * no name-server file, so it runs anywhere a DNS server answers: on a
 * laptop as on a router.
 *
 *   lookup_server [-6] [-t MS] SERVER [SECONDARY] NAME
 *
 *   lookup_server 192.168.1.1 example.com
 *   lookup_server -6 2001:db8::53 192.0.2.53 example.com
 *
 * -6 asks for the IPv6 addresses (AAAA records), -t gives each server's
 * timeout in milliseconds (default 2000). The secondary is asked only when
 * the primary gives no answer. Prints "NAME ADDRESS" lines; exit 0 with an
 * address, 1 without one (why on standard error), 2 for bad usage. */
#define _DEFAULT_SOURCE /* getopt, getaddrinfo and h_errno under -std=c11 */
#include <dnsq.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "entry_output.h"
#include "server_address.h"

static int usage(void) {
    fputs("usage: lookup_server [-6] [-t MS] SERVER [SECONDARY] NAME\n", stderr);
    return 2;
}

int main(int argc, char **argv) {
    dnsq_options opts;
    memset(&opts, 0, sizeof opts); /* padding too: the library checks it */
    opts.size = sizeof opts;
    opts.timeout_ms = 2000;
    int c;
    while ((c = getopt(argc, argv, "6t:")) != -1) {
        if (c == '6')
            opts.type = DNSQ_TYPE_AAAA;
        else if (c == 't')
            opts.timeout_ms = atoi(optarg);
        else
            return usage();
    }
    const int left = argc - optind;
    if (left < 2 || left > 3) return usage();
    const char *name = argv[argc - 1];

    dnsq_addr servers[2];
    memset(servers, 0, sizeof servers); /* all zero: none */
    for (int i = 0; i < left - 1; ++i) {
        if (server_address(argv[optind + i], &servers[i]) != 0) {
            fprintf(stderr, "%s: not a numeric address\n", argv[optind + i]);
            return 2;
        }
    }

    struct hostent *entry = dnsq_lookup_servers(name, &servers[0], &servers[1], &opts);
    if (entry == NULL) return print_failure(name, h_errno, errno);
    const int status = print_entry(name, entry);
    hostent_free(entry);
    return status;
}
