/* A lookup that never blocks its thread, made from an event loop: the
 * servers of the interface that DEVICE belongs to, the primary first, then
 * the secondary when the primary gives no entry, or no reply before the
 * timer runs out.
 *
 *   event_loop_lookup DEVICE NAME [TIMEOUT_MS]
 *
 * Prints the addresses, one a line, or why there is none. Exit 0 with an
 * answer (which may hold no address), 1 without, 2 for bad usage.
 *
 * The loop here waits on one query; a daemon adds the query's socket to
 * the poll set (or epoll, or its loop library) it already has, beside its
 * other work, and keeps the timer with its own. The socket is ready when it
 * polls POLLIN or POLLERR: a closed port comes back as POLLERR alone, and
 * a loop that read the socket on POLLIN only would spin until its timer.
 *
 * The non-blocking lookup (dnsq_lookup_start) does the same with the
 * failover inside: poll_lookups.c and epoll_lookups.c. */
#define _DEFAULT_SOURCE /* clock_gettime and h_errno under -std=c11 */
#include <dnsq.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "outcome_text.h"

struct lookup {
    dnsq_ctx ctx; /* the library's while a query is in flight */
    const char *name;
    const char *device;
    in_addr_t servers[2]; /* primary, secondary; 0: none */
    int next;             /* the next server to ask */
    int fd;               /* the socket of the query in flight, or -1 */
    long long deadline_ms;
    int timeout_ms;
    struct hostent *entry; /* the answer, once there is one */
    int done;
};

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Sends the query to the next server there is; done when none is left. */
static void ask_next(struct lookup *l) {
    while (l->next < 2) {
        const in_addr_t server = l->servers[l->next++];
        if (server == 0) continue;
        l->fd = dnsq_query_send(&l->ctx, l->name, server, l->device);
        if (l->fd >= 0) {
            l->deadline_ms = now_ms() + l->timeout_ms;
            return;
        }
        char text[160];
        fprintf(stderr, "not sent: %s\n", outcome_text(h_errno, errno, text, sizeof text));
    }
    l->done = 1;
}

static void give_up_on_query(struct lookup *l) {
    close(l->fd);
    l->fd = -1;
    ask_next(l);
}

/* The socket polls POLLIN or POLLERR: the reply, or datagrams that are
 * not, or an error the server's side sent back. */
static void on_ready(struct lookup *l) {
    struct hostent *entry = dnsq_query_receive(&l->ctx, l->fd);
    if (entry == NULL && errno == EAGAIN) return; /* nothing decided: wait on */
    if (entry == NULL) {
        char text[160];
        fprintf(stderr, "no answer from this server: %s\n",
                outcome_text(h_errno, errno, text, sizeof text));
        give_up_on_query(l);
        return;
    }
    close(l->fd);
    l->fd = -1;
    l->entry = entry;
    l->done = 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fputs("usage: event_loop_lookup DEVICE NAME [TIMEOUT_MS]\n", stderr);
        return 2;
    }
    struct lookup l;
    memset(&l, 0, sizeof l);
    l.device = argv[1];
    l.name = argv[2];
    l.timeout_ms = argc == 4 ? atoi(argv[3]) : 2000;
    l.fd = -1;

    /* The servers, once, before the loop: the zone script (which runs a
     * shell) and the name-server file block a little, the queries don't. */
    char iface[DNSQ_NAME_FIELD_SIZE];
    if (dnsq_get_effect_ifaces(l.device, iface) != 0 || iface[0] == '\0') {
        fprintf(stderr, "%s: the zone script (%s) gives no interface for this device\n", l.device,
                DNSQ_ZONE_SCRIPT);
        return 1;
    }
    if (dnsq_get_server(&l.servers[0], &l.servers[1], iface) != 0) {
        fprintf(stderr, "%s: no servers (%s)\n", iface, strerror(errno));
        return 1;
    }

    ask_next(&l);
    while (!l.done) {
        long long left = l.deadline_ms - now_ms();
        if (left < 0) left = 0;
        struct pollfd p = {l.fd, POLLIN, 0}; /* POLLERR comes unasked */
        const int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            perror("poll");
            close(l.fd);
            return 1;
        }
        if (ready == 0) {
            fputs("no reply in time from this server\n", stderr);
            give_up_on_query(&l); /* the timer ran out */
        } else {
            on_ready(&l); /* POLLIN, POLLERR or both */
        }
    }

    if (l.entry == NULL) {
        fprintf(stderr, "%s: no answer\n", l.name);
        return 1;
    }
    if (l.entry->h_addr_list[0] == NULL) fprintf(stderr, "%s: no address\n", l.name);
    print_hostent(l.entry);
    hostent_free(l.entry);
    return 0;
}
