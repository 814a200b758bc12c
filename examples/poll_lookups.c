/* Many lookups in flight on one thread, in a poll(2) loop, with the
 * non-blocking lookup: each name asks the primary, then the secondary when
 * the primary gives no answer, and the loop only waits.
 *
 *   poll_lookups [-6] [-v] [-t MS] -s SERVER [-s SECONDARY] NAME...
 *
 *   poll_lookups -s 192.0.2.53 -s 198.51.100.53 example.com example.org
 *
 * Prints "NAME ADDRESS" lines as the lookups end (not in the order given),
 * and "NAME: why" on standard error for a name without an address. Exit 0
 * when every name had one, 1 otherwise, 2 for bad usage.
 *
 * The rules for the loop (dnsq_lookup_start(3)):
 * - step a lookup when its socket polls POLLIN *or* POLLERR, or when
 *   dnsq_lookup_timeout says its time is up. A closed port comes back as
 *   POLLERR alone, which poll reports whether asked for or not: a loop that
 *   stepped on POLLIN only would wake at once, again and again, until the
 *   timeout, and then report a timeout instead of the closed port;
 * - poll the descriptor the last call returned: it changes when the lookup
 *   moves on to the secondary. The library opens and closes its sockets. */
#define _DEFAULT_SOURCE /* getopt and h_errno under -std=c11 */
#include <dnsq.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include "entry_output.h"
#include "lookup_args.h"
#include "lookup_steps.h"

/* Lookups at once: each holds a socket, two for the moment it moves on,
 * well within the usual limit of 1024 descriptors. */
#define IN_FLIGHT 64

struct slot {
    dnsq_lookup_state lk; /* the library's between the calls */
    const char *name;     /* null: the slot is free */
};

/* Static: a state is about 2 KB, too much for 64 of them on a small stack. */
static struct slot slots[IN_FLIGHT];
static struct pollfd fds[IN_FLIGHT]; /* fds[i] is slots[i]'s; -1: poll skips it */

/* A lookup has decided, with h_errno and errno as they were right after it.
 * Returns 0 when the name had an address, 1 otherwise. */
static int finish(const struct lookup_args *a, struct slot *s, struct hostent *entry, int h_error,
                  int sys_error) {
    if (a->verbose) print_steps(s->name, &s->lk);
    int status =
        entry != NULL ? print_entry(s->name, entry) : print_failure(s->name, h_error, sys_error);
    hostent_free(entry);
    s->name = NULL; /* the state is ready for the next start as it is */
    return status;
}

int main(int argc, char **argv) {
    struct lookup_args a;
    if (parse_lookup_args(argc, argv, &a) != 0) return 2;
    for (int i = 0; i < IN_FLIGHT; ++i) {
        slots[i].lk.size = sizeof slots[i].lk; /* zeroed, being static */
        fds[i].fd = -1;
    }

    int next = 0, active = 0, status = 0;
    for (;;) {
        for (int i = 0; i < IN_FLIGHT && next < a.count; ++i) {
            if (slots[i].name != NULL) continue;
            const char *name = a.names[next++];
            const int fd =
                dnsq_lookup_start(&slots[i].lk, name, &a.servers[0], &a.servers[1], &a.opts);
            if (fd < 0) { /* refused, or no server could be sent to */
                status |= print_failure(name, h_errno, errno);
                continue;
            }
            slots[i].name = name;
            fds[i].fd = fd;
            fds[i].events = POLLIN; /* POLLERR comes unasked */
            ++active;
        }
        if (active == 0) {
            if (next < a.count) continue; /* every start failed: the next names */
            break;
        }

        /* Wait for the first socket, or the first deadline. */
        int wait = -1;
        for (int i = 0; i < IN_FLIGHT; ++i) {
            if (slots[i].name == NULL) continue;
            const int t = dnsq_lookup_timeout(&slots[i].lk);
            if (t >= 0 && (wait < 0 || t < wait)) wait = t;
        }
        if (poll(fds, IN_FLIGHT, wait) < 0) {
            if (errno == EINTR) continue;
            perror("poll");
            return 1;
        }

        for (int i = 0; i < IN_FLIGHT; ++i) {
            struct slot *s = &slots[i];
            if (s->name == NULL) continue;
            /* revents: POLLIN, POLLERR, or both. Either way a step reads it. */
            if (fds[i].revents == 0 && dnsq_lookup_timeout(&s->lk) != 0) continue;
            struct hostent *entry;
            const int fd = dnsq_lookup_step(&s->lk, &entry);
            if (fd >= 0) { /* pending, maybe on the secondary's socket now */
                fds[i].fd = fd;
                continue;
            }
            const int h_error = h_errno, sys_error = errno;
            status |= finish(&a, s, entry, h_error, sys_error);
            fds[i].fd = -1;
            --active;
        }
    }
    return status;
}
