/* The per-uplink check of a multi-WAN daemon: does name resolution work
 * through each uplink? Each uplink's lookup goes to the servers of its own
 * interface, out through its own device, from its own address, with its
 * own firewall mark:
 * - the device (SO_BINDTODEVICE) keeps the query on that uplink, whatever
 *   the main routing table prefers;
 * - the mark (SO_MARK) takes the uplink's policy routing table and firewall
 *   rules, as the daemon's other traffic through that uplink does;
 * - the source is the uplink's own address, so that the reply comes back
 *   the same way and the provider's filters let the query through.
 *
 *   uplink_check [-n ROUNDS] [-i SECONDS] [-t MS] NAME DEVICE[/MARK[/SOURCE]]...
 *
 *   uplink_check -n 0 -i 10 www.example.com wan1dev/0x100 wan2dev/0x200
 *
 * Without a SOURCE, the device's first address of its servers' family.
 * Prints a line for each uplink in each round:
 *
 *   wan1dev up: www.example.com 198.51.100.11 (14 ms)
 *   wan2dev down: no reply in time
 *
 * -n rounds (default 1; 0: until killed), -i seconds between them (default
 * 10), -t each server's timeout in milliseconds (default 2000). Exit 0 when
 * every uplink was up in the last round, 1 otherwise, 2 for bad usage. A
 * mark needs CAP_NET_ADMIN.
 *
 * The servers of each device are read once, before the first round, from
 * the zone script and the name-server file (dnsq_device_servers): the zone
 * script runs a shell and has no timeout, so a daemon reads them when the
 * uplinks' configuration changes, not for every check. A daemon with many
 * uplinks checks them all at once with the non-blocking lookup
 * (poll_lookups.c shows the loop); one after another is enough here. */
#define _DEFAULT_SOURCE /* getopt, getifaddrs, clock_gettime, h_errno under -std=c11 */
#include <dnsq.h>
#include <errno.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "outcome_text.h"
#include "server_address.h"

struct uplink {
    const char *device;
    uint32_t mark;
    dnsq_addr source;     /* given, or found once the servers are known */
    dnsq_addr servers[2]; /* the interface's primary and secondary */
    int have_servers;
};

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* DEVICE[/MARK[/SOURCE]]: 0, or -1 after a message. */
static int parse_uplink(char *text, struct uplink *u) {
    memset(u, 0, sizeof *u);
    u->device = strtok(text, "/");
    const char *mark = strtok(NULL, "/");
    const char *source = strtok(NULL, "/");
    if (u->device == NULL || strtok(NULL, "/") != NULL) return -1;
    if (mark != NULL) {
        char *end;
        u->mark = (uint32_t)strtoul(mark, &end, 0);
        if (*end != '\0') return -1;
    }
    if (source != NULL && server_address(source, &u->source) != 0) return -1;
    return 0;
}

/* The device's first address of `family`, as the source (port 0). For
 * IPv6, a link-local one only for a link-local server. */
static int device_address(const char *device, const dnsq_addr *server, dnsq_addr *out) {
    const int family = server->sa.sa_family;
    const int link_local = family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&server->sin6.sin6_addr);
    struct ifaddrs *all;
    if (getifaddrs(&all) != 0) return -1;
    int found = -1;
    for (struct ifaddrs *a = all; a != NULL && found != 0; a = a->ifa_next) {
        if (a->ifa_addr == NULL || a->ifa_addr->sa_family != family) continue;
        if (strcmp(a->ifa_name, device) != 0) continue;
        memset(out, 0, sizeof *out);
        if (family == AF_INET) {
            memcpy(&out->sin, a->ifa_addr, sizeof out->sin);
            found = 0;
        } else {
            memcpy(&out->sin6, a->ifa_addr, sizeof out->sin6);
            if (IN6_IS_ADDR_LINKLOCAL(&out->sin6.sin6_addr) == link_local) found = 0;
        }
        out->sin.sin_port = 0; /* the same place in both families */
    }
    freeifaddrs(all);
    return found;
}

/* Reads an uplink's servers, and its source if none was given. 0, or -1
 * after a message (the next round tries again). */
static int learn(struct uplink *u) {
    if (dnsq_device_servers(u->device, &u->servers[0], &u->servers[1]) != 0) {
        printf("%s down: no servers: %s\n", u->device, strerror(errno));
        return -1;
    }
    const dnsq_addr *first =
        u->servers[0].sa.sa_family != AF_UNSPEC ? &u->servers[0] : &u->servers[1];
    /* A source serves both servers only when they are of one family; else
     * the device alone keeps the queries on the uplink. */
    const int one_family = u->servers[0].sa.sa_family == AF_UNSPEC ||
                           u->servers[1].sa.sa_family == AF_UNSPEC ||
                           u->servers[0].sa.sa_family == u->servers[1].sa.sa_family;
    if (u->source.sa.sa_family == AF_UNSPEC && one_family &&
        device_address(u->device, first, &u->source) != 0) {
        printf("%s down: no address of its servers' family\n", u->device);
        return -1;
    }
    u->have_servers = 1;
    return 0;
}

/* One check of one uplink: 0 up, 1 down. */
static int check(struct uplink *u, const char *name, int timeout_ms) {
    if (!u->have_servers && learn(u) != 0) return 1;
    dnsq_options opts;
    memset(&opts, 0, sizeof opts); /* padding too: the library checks it */
    opts.size = sizeof opts;
    opts.timeout_ms = timeout_ms;
    opts.device = u->device;
    opts.mark = u->mark;
    opts.source = u->source;

    const long long start = now_ms();
    struct hostent *entry = dnsq_lookup_servers(name, &u->servers[0], &u->servers[1], &opts);
    const int h_error = h_errno, sys_error = errno;
    const long long ms = now_ms() - start;
    if (entry == NULL) {
        char text[160];
        printf("%s down: %s\n", u->device, outcome_text(h_error, sys_error, text, sizeof text));
        return 1;
    }
    /* The name answered but has no address: the uplink works all the same. */
    printf("%s up: %s", u->device, name);
    for (char **addr = entry->h_addr_list; *addr != NULL; ++addr) {
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(entry->h_addrtype, *addr, text, sizeof text) != NULL) printf(" %s", text);
    }
    printf(" (%lld ms)\n", ms);
    hostent_free(entry);
    return 0;
}

static int usage(void) {
    fputs("usage: uplink_check [-n ROUNDS] [-i SECONDS] [-t MS] NAME DEVICE[/MARK[/SOURCE]]...\n",
          stderr);
    return 2;
}

int main(int argc, char **argv) {
    int rounds = 1, interval = 10, timeout_ms = 2000, c;
    while ((c = getopt(argc, argv, "n:i:t:")) != -1) {
        if (c == 'n')
            rounds = atoi(optarg);
        else if (c == 'i')
            interval = atoi(optarg);
        else if (c == 't')
            timeout_ms = atoi(optarg);
        else
            return usage();
    }
    if (argc - optind < 2) return usage();
    const char *name = argv[optind];
    const int count = argc - optind - 1;
    struct uplink *uplinks = calloc((size_t)count, sizeof *uplinks);
    if (uplinks == NULL) return 1;
    for (int i = 0; i < count; ++i) {
        if (parse_uplink(argv[optind + 1 + i], &uplinks[i]) != 0) {
            fprintf(stderr, "%s: not DEVICE[/MARK[/SOURCE]]\n", argv[optind + 1 + i]);
            free(uplinks);
            return 2;
        }
    }

    int down = 0;
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
        if (round > 0) sleep((unsigned)interval);
        down = 0;
        for (int i = 0; i < count; ++i) down |= check(&uplinks[i], name, timeout_ms);
        fflush(stdout);
    }
    free(uplinks);
    return down;
}
