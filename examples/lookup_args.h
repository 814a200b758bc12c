/* The command line of the examples that keep many lookups in flight:
 *
 *   PROGRAM [-6] [-v] [-t MS] -s SERVER [-s SECONDARY] NAME...
 *
 * -6 asks for the IPv6 addresses (AAAA records), -v tells on standard error
 * which servers each lookup asked and what each gave, -t gives each
 * server's timeout in milliseconds (default 2000). */
#ifndef LOOKUP_ARGS_H
#define LOOKUP_ARGS_H

#include <dnsq.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "server_address.h"

struct lookup_args {
    dnsq_options opts;
    dnsq_addr servers[2]; /* the primary, the secondary; all zero: none */
    int verbose;
    char **names;
    int count;
};

/* 0, or 2 (the exit status for bad usage) after a message. */
static inline int parse_lookup_args(int argc, char **argv, struct lookup_args *a) {
    memset(a, 0, sizeof *a); /* the options' padding too: the library checks it */
    a->opts.size = sizeof a->opts;
    a->opts.timeout_ms = 2000;
    int c, nservers = 0;
    while ((c = getopt(argc, argv, "6vt:s:")) != -1) {
        if (c == '6') {
            a->opts.type = DNSQ_TYPE_AAAA;
        } else if (c == 'v') {
            a->verbose = 1;
        } else if (c == 't') {
            a->opts.timeout_ms = atoi(optarg);
        } else if (c == 's' && nservers < 2) {
            if (server_address(optarg, &a->servers[nservers++]) != 0) {
                fprintf(stderr, "%s: not a numeric address\n", optarg);
                return 2;
            }
        } else {
            nservers = 0;
            break;
        }
    }
    if (nservers == 0 || optind == argc) {
        fprintf(stderr, "usage: %s [-6] [-v] [-t MS] -s SERVER [-s SECONDARY] NAME...\n", argv[0]);
        return 2;
    }
    a->names = argv + optind;
    a->count = argc - optind;
    return 0;
}

#endif
