/* lab_lookups: many non-blocking lookups in flight at once from one thread,
 * each with its own failover, as an event loop on the router runs them.
 *
 *   lab_lookups PRIMARY SECONDARY COUNT TIMEOUT_MS DEVICE=NET:SERVER...
 *
 * Lookup i asks for pI.example.test through the (i mod n)-th DEVICE, the
 * primary first, each server TIMEOUT_MS, with the default options (EDNS0).
 * It expects the address NET.(i mod 256) from the server SERVER names (0
 * the primary, 1 the secondary), and the steps to say so: when the
 * secondary answers, the primary timed out first. All are started before
 * any step, and stepped as poll and their timers say. Prints one line per
 * lookup that went wrong, then "answered A wrong W in T ms". Exit 0 when
 * none went wrong and the lookups left no descriptor open; 1 otherwise; 2
 * for bad usage. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "lab_descriptors.h"

#define MAX_LOOKUPS 2048
#define MAX_DEVICES 4

struct lookup {
    char name[64];
    char want[INET_ADDRSTRLEN];
    int server; /* the one that should answer */
    dnsq_lookup_state state;
};

static struct lookup lookups[MAX_LOOKUPS];
static struct pollfd fds[MAX_LOOKUPS];

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int set_addr(dnsq_addr *a, const char *text) {
    memset(a, 0, sizeof *a);
    a->sin.sin_family = AF_INET;
    return inet_pton(AF_INET, text, &a->sin.sin_addr) == 1;
}

/* Whether the lookup decided as it should; says why not. */
static int judge(const struct lookup *l, struct hostent *entry, int h_error, int sys_error) {
    const dnsq_lookup_state *s = &l->state;
    char text[INET_ADDRSTRLEN] = "";
    if (entry != NULL && entry->h_addr_list[0] != NULL)
        inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof text);
    const int steps_right =
        l->server == 0
            ? s->nsteps == 1 && s->steps[0].server == 0 && s->steps[0].h_error == 0
            : s->nsteps == 2 && s->steps[0].server == 0 && s->steps[0].sys_error == ETIMEDOUT &&
                  s->steps[1].server == 1 && s->steps[1].h_error == 0;
    if (entry != NULL && strcmp(text, l->want) == 0 && entry->h_addr_list[1] == NULL && steps_right)
        return 1;
    printf("%s: want %s from server %d, got %s (h_errno %d, errno %d, %d steps)\n", l->name,
           l->want, l->server, entry != NULL ? text : "none", h_error, sys_error, (int)s->nsteps);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 6) {
        fputs("usage: lab_lookups PRIMARY SECONDARY COUNT TIMEOUT_MS DEVICE=NET:SERVER...\n",
              stderr);
        return 2;
    }
    dnsq_addr primary, secondary;
    const int count = atoi(argv[3]);
    const int timeout_ms = atoi(argv[4]);
    const char *devices[MAX_DEVICES];
    const char *nets[MAX_DEVICES];
    int answering[MAX_DEVICES];
    int ndev = 0;
    for (int a = 5; a < argc && ndev < MAX_DEVICES; ++a) {
        char *eq = strchr(argv[a], '=');
        char *colon = eq != NULL ? strchr(eq, ':') : NULL;
        if (colon == NULL) return 2;
        *eq = *colon = '\0';
        devices[ndev] = argv[a];
        nets[ndev] = eq + 1;
        answering[ndev++] = atoi(colon + 1);
    }
    if (!set_addr(&primary, argv[1]) || !set_addr(&secondary, argv[2]) || count < 1 ||
        count > MAX_LOOKUPS || ndev == 0 || timeout_ms <= 0)
        return 2;
    /* One socket a lookup, two for a moment while one moves on. */
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const long descriptors = open_descriptors();
    const long began = now_ms();
    int answered = 0, wrong = 0, undecided = count;
    for (int i = 0; i < count; ++i) {
        struct lookup *l = &lookups[i];
        const int d = i % ndev;
        dnsq_options opts;
        memset(&opts, 0, sizeof opts);
        opts.size = sizeof opts;
        opts.device = devices[d];
        opts.timeout_ms = timeout_ms;
        snprintf(l->name, sizeof l->name, "p%d.example.test", i);
        snprintf(l->want, sizeof l->want, "%s.%d", nets[d], i % 256);
        l->server = answering[d];
        l->state.size = sizeof l->state;
        fds[i].fd = dnsq_lookup_start(&l->state, l->name, &primary, &secondary, &opts);
        fds[i].events = POLLIN;
        if (fds[i].fd < 0) {
            printf("%s: not started (h_errno %d, errno %d)\n", l->name, h_errno, errno);
            ++wrong;
            --undecided;
        }
    }
    while (undecided > 0) {
        int wait = -1;
        for (int i = 0; i < count; ++i) {
            const int t = fds[i].fd >= 0 ? dnsq_lookup_timeout(&lookups[i].state) : -1;
            if (t >= 0 && (wait < 0 || t < wait)) wait = t;
        }
        if (poll(fds, (nfds_t)count, wait) < 0 && errno != EINTR) {
            perror("poll");
            wrong += undecided;
            break;
        }
        for (int i = 0; i < count; ++i) {
            struct lookup *l = &lookups[i];
            if (fds[i].fd < 0) continue;
            /* POLLIN or POLLERR, or its time is up */
            if (fds[i].revents == 0 && dnsq_lookup_timeout(&l->state) > 0) continue;
            struct hostent *entry;
            fds[i].fd = dnsq_lookup_step(&l->state, &entry);
            fds[i].revents = 0;
            if (fds[i].fd >= 0) continue;
            if (judge(l, entry, h_errno, errno))
                ++answered;
            else
                ++wrong;
            hostent_free(entry);
            --undecided;
        }
    }
    const long took = now_ms() - began;
    for (int i = 0; i < count; ++i) dnsq_lookup_cancel(&lookups[i].state);
    printf("answered %d wrong %d in %ld ms\n", answered, wrong, took);

    int status = wrong == 0 ? 0 : 1;
    if (open_descriptors() != descriptors) {
        fputs("lab_lookups: descriptors left open\n", stderr);
        status = 1;
    }
    return status;
}
