/* lab_pair: many queries in flight at once from one thread, through the
 * query pair, as an event loop on the router makes them.
 *
 *   lab_pair SERVER COUNT DEVICE=NET... [-- CLOSED]
 *
 * Query i asks SERVER for pI.example.test through the (i mod n)-th DEVICE
 * and expects the address NET.(i mod 256); every 16th asks nxI.example.test
 * instead and expects NXDOMAIN. After --, one more query goes to CLOSED
 * (a stopped server) through the first device and expects ECONNREFUSED.
 * All are sent before any is read, and read as poll says they are ready.
 * Prints one line per query that went wrong, then "answered A nxdomain N
 * refused R wrong W". Exit 0 when none went wrong and the calls left no
 * descriptor open and no child; 1 otherwise; 2 for bad usage. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lab_descriptors.h"

#define MAX_QUERIES 1024
#define MAX_DEVICES 4

struct query {
    char name[64];
    char want[INET_ADDRSTRLEN]; /* "" for NXDOMAIN, "refused" for a closed port */
    dnsq_ctx ctx;
};

static struct query queries[MAX_QUERIES + 1];
static struct pollfd fds[MAX_QUERIES + 1];

/* Whether the outcome is the one the query expects; says why not. */
static int judge(const struct query *q, struct hostent *entry, int h_error, int sys_error) {
    if (strcmp(q->want, "refused") == 0) {
        if (entry == NULL && h_error == TRY_AGAIN && sys_error == ECONNREFUSED) return 1;
    } else if (q->want[0] == '\0') {
        if (entry == NULL && h_error == HOST_NOT_FOUND && sys_error == 0) return 1;
    } else if (entry != NULL && entry->h_addr_list[0] != NULL && entry->h_addr_list[1] == NULL &&
               strcmp(entry->h_name, q->name) == 0) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, entry->h_addr_list[0], text, sizeof text);
        if (strcmp(text, q->want) == 0) return 1;
        printf("%s: got %s, want %s\n", q->name, text, q->want);
        return 0;
    }
    printf("%s: want %s, got %s (h_errno %d, errno %d)\n", q->name,
           q->want[0] != '\0' ? q->want : "NXDOMAIN", entry != NULL ? "an entry" : "none", h_error,
           sys_error);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: lab_pair SERVER COUNT DEVICE=NET... [-- CLOSED]\n", stderr);
        return 2;
    }
    const in_addr_t server = inet_addr(argv[1]);
    const int count = atoi(argv[2]);
    const char *devices[MAX_DEVICES];
    const char *nets[MAX_DEVICES];
    int ndev = 0;
    const char *closed = NULL;
    for (int a = 3; a < argc; ++a) {
        if (strcmp(argv[a], "--") == 0 && a + 1 < argc) {
            closed = argv[a + 1];
            break;
        }
        char *eq = strchr(argv[a], '=');
        if (eq == NULL || ndev == MAX_DEVICES) return 2;
        *eq = '\0';
        devices[ndev] = argv[a];
        nets[ndev++] = eq + 1;
    }
    if (count < 1 || count > MAX_QUERIES || ndev == 0) return 2;

    const long descriptors = open_descriptors();
    int total = count;
    for (int i = 0; i < count; ++i) {
        struct query *q = &queries[i];
        const int nx = i % 16 == 15;
        snprintf(q->name, sizeof q->name, "%s%d.example.test", nx ? "nx" : "p", i);
        if (!nx) snprintf(q->want, sizeof q->want, "%s.%d", nets[i % ndev], i % 256);
        fds[i].fd = dnsq_query_send(&q->ctx, q->name, server, devices[i % ndev]);
        fds[i].events = POLLIN;
    }
    if (closed != NULL) {
        struct query *q = &queries[count];
        snprintf(q->name, sizeof q->name, "p%d.example.test", count);
        strcpy(q->want, "refused");
        fds[count].fd = dnsq_query_send(&q->ctx, q->name, inet_addr(closed), devices[0]);
        fds[count].events = POLLIN;
        ++total;
    }

    int answered = 0, nxdomain = 0, refused = 0, wrong = 0, undecided = total;
    for (int i = 0; i < total; ++i) {
        if (fds[i].fd < 0) {
            printf("%s: not sent (errno %d)\n", queries[i].name, errno);
            ++wrong;
            --undecided;
        }
    }
    while (undecided > 0) {
        if (poll(fds, (nfds_t)total, 3000) <= 0) {
            printf("%d queries undecided after 3 s\n", undecided);
            wrong += undecided;
            break;
        }
        for (int i = 0; i < total; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            struct hostent *entry = dnsq_query_receive(&queries[i].ctx, fds[i].fd);
            const int h_error = h_errno;
            const int sys_error = errno;
            if (entry == NULL && sys_error == EAGAIN) continue;
            if (!judge(&queries[i], entry, h_error, sys_error))
                ++wrong;
            else if (entry != NULL)
                ++answered;
            else if (sys_error == ECONNREFUSED)
                ++refused;
            else
                ++nxdomain;
            hostent_free(entry);
            close(fds[i].fd);
            fds[i].fd = -1;
            --undecided;
        }
    }
    for (int i = 0; i < total; ++i) {
        if (fds[i].fd >= 0) close(fds[i].fd);
    }
    printf("answered %d nxdomain %d refused %d wrong %d\n", answered, nxdomain, refused, wrong);

    int status = wrong == 0 ? 0 : 1;
    if (open_descriptors() != descriptors) {
        fputs("lab_pair: descriptors left open\n", stderr);
        status = 1;
    }
    if (waitpid(-1, NULL, WNOHANG) != -1 || errno != ECHILD) {
        fputs("lab_pair: a child left behind\n", stderr);
        status = 1;
    }
    return status;
}
