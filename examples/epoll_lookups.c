/* Many lookups in flight on one thread, in an epoll(7) loop, with the
 * non-blocking lookup: each name asks the primary, then the secondary when
 * the primary gives no answer, and the loop only waits.
 *
 *   epoll_lookups [-6] [-v] [-t MS] -s SERVER [-s SECONDARY] NAME...
 *
 * Prints "NAME ADDRESS" lines as the lookups end, and "NAME: why" on
 * standard error for a name without an address. Exit 0 when every name had
 * one, 1 otherwise, 2 for bad usage.
 *
 * The rules for the loop (dnsq_lookup_start(3)):
 * - watch each socket level-triggered (no EPOLLET): one step may leave
 *   datagrams queued;
 * - step a lookup on EPOLLIN *or* EPOLLERR, or when dnsq_lookup_timeout
 *   says its time is up. A closed port comes back as EPOLLERR alone, which
 *   epoll reports whether asked for or not: a loop that stepped on EPOLLIN
 *   only would wake at once, again and again, until the timeout, and then
 *   report a timeout instead of the closed port;
 * - when a step returns another descriptor (the lookup moved on to the
 *   secondary), add it: the library opened it before it closed the old
 *   one, and the closing took the old one off the interest list. */
#define _DEFAULT_SOURCE /* getopt and h_errno under -std=c11 */
#include <dnsq.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "entry_output.h"
#include "lookup_args.h"
#include "lookup_steps.h"

/* Lookups at once: each holds a socket, two for the moment it moves on,
 * well within the usual limit of 1024 descriptors. */
#define IN_FLIGHT 64

struct slot {
    dnsq_lookup_state lk; /* the library's between the calls */
    const char *name;     /* null: the slot is free */
    int fd;               /* the socket on the interest list */
};

/* Static: a state is about 2 KB, too much for 64 of them on a small stack. */
static struct slot slots[IN_FLIGHT];

static int watch(int epoll_fd, struct slot *s, int fd) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN; /* EPOLLERR comes unasked */
    ev.data.ptr = s;
    s->fd = fd;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
}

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

/* Moves a lookup on. Returns 1 while it is pending, 0 once it decided;
 * -1 when its new socket can't be watched (the lookup is cancelled). */
static int step(const struct lookup_args *a, int epoll_fd, struct slot *s, int *status) {
    struct hostent *entry;
    const int fd = dnsq_lookup_step(&s->lk, &entry);
    if (fd >= 0) {
        if (fd != s->fd && watch(epoll_fd, s, fd) != 0) {
            perror("epoll_ctl");
            dnsq_lookup_cancel(&s->lk);
            s->name = NULL;
            *status = 1;
            return -1;
        }
        return 1;
    }
    const int h_error = h_errno, sys_error = errno;
    *status |= finish(a, s, entry, h_error, sys_error);
    return 0;
}

int main(int argc, char **argv) {
    struct lookup_args a;
    if (parse_lookup_args(argc, argv, &a) != 0) return 2;
    const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) {
        perror("epoll_create1");
        return 1;
    }
    for (int i = 0; i < IN_FLIGHT; ++i) slots[i].lk.size = sizeof slots[i].lk;

    int next = 0, active = 0, status = 0;
    for (;;) {
        for (int i = 0; i < IN_FLIGHT && next < a.count; ++i) {
            struct slot *s = &slots[i];
            if (s->name != NULL) continue;
            const char *name = a.names[next++];
            const int fd = dnsq_lookup_start(&s->lk, name, &a.servers[0], &a.servers[1], &a.opts);
            if (fd < 0) { /* refused, or no server could be sent to */
                status |= print_failure(name, h_errno, errno);
                continue;
            }
            if (watch(epoll_fd, s, fd) != 0) {
                perror("epoll_ctl");
                dnsq_lookup_cancel(&s->lk);
                status = 1;
                continue;
            }
            s->name = name;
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
        struct epoll_event ready[IN_FLIGHT];
        const int n = epoll_wait(epoll_fd, ready, IN_FLIGHT, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("epoll_wait");
            return 1;
        }

        /* EPOLLIN, EPOLLERR, or both: either way a step reads it. */
        for (int i = 0; i < n; ++i) {
            struct slot *s = ready[i].data.ptr;
            if (s->name != NULL && step(&a, epoll_fd, s, &status) <= 0) --active;
        }
        /* Then the lookups whose time is up (one just stepped is not). */
        for (int i = 0; i < IN_FLIGHT; ++i) {
            struct slot *s = &slots[i];
            if (s->name == NULL || dnsq_lookup_timeout(&s->lk) != 0) continue;
            if (step(&a, epoll_fd, s, &status) <= 0) --active;
        }
    }
    close(epoll_fd);
    return status;
}
