/* soak_proxy: a UDP forwarder in front of one DNS server that spoils some
 * of the traffic on purpose, the way a poor uplink does.
 *
 *   soak_proxy --listen A.B.C.D:P --upstream A.B.C.D:P --late-ms MS
 *              [--seed N] [--stats FILE] [KIND=PERMILLE]...
 *
 * Queries from clients go to the upstream server, its replies back to the
 * client whose query carried the same ID. Each datagram meets at most one
 * fault, drawn at the given rates (per mille, of all datagrams of the
 * direction the fault applies to):
 *
 *   drop      not passed on (queries and replies)
 *   dup       passed on twice (queries and replies)
 *   delay     reply held 5 ms to MS/2
 *   late      reply held MS to MS+200 ms, then sent to the client that
 *             asked last: a reply to an older query meets a newer one
 *   reorder   reply held until the next reply has gone (100 ms at most)
 *   truncate  reply cut short at a random length, with TC set when the
 *             header survives, as a server does when the answer won't fit
 *   junk      a spoilt copy sent first (ID changed, QR clear, or cut to
 *             5 bytes, in turn; its addresses moved to 192.0.2.0/24),
 *             then the reply
 *
 * On SIGTERM or SIGINT it writes "KIND COUNT" lines to FILE (standard
 * output without --stats) and exits 0.
 *
 * Plain C, with nothing but libc: it runs in the lab's provider namespaces. */
#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxDatagram = 4096, kPending = 4096, kHeld = 1024, kHeaderSize = 12 };
enum kind { kDrop, kDup, kDelay, kLate, kReorder, kTruncate, kJunk, kKinds };
static const char *const kind_names[kKinds] = {"drop",    "dup",      "delay", "late",
                                               "reorder", "truncate", "junk"};
static const char *const junk_names[3] = {"junk-id", "junk-qr", "junk-short"};

static int rate[kKinds];
static unsigned long count[kKinds];
static unsigned long junk_count[3];
static unsigned long forwarded_queries, forwarded_replies;
static int late_ms;
static volatile sig_atomic_t stop;

/* The client of each recent query, by ID: newer queries overwrite older. */
static struct {
    int used;
    unsigned short id;
    struct sockaddr_in client;
} pending[kPending];
static unsigned pending_next;
static struct sockaddr_in latest_client;
static int have_latest;

/* Datagrams waiting for their time. reorder ones wait for the next send. */
static struct held {
    int used;
    int after_next; /* reorder: goes right after the next datagram sent */
    long long due_ms;
    int fd;
    struct sockaddr_in to;
    size_t len;
    unsigned char data[kMaxDatagram];
} held[kHeld];

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static unsigned long long rng_state;
static unsigned draw(unsigned below) {
    /* xorshift64*: enough for fault dice, and the same for every libc. */
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return (unsigned)((rng_state * 2685821657736338717ULL) >> 33) % below;
}

static int parse_address(const char *text, struct sockaddr_in *out) {
    char host[64];
    const char *colon = strrchr(text, ':');
    if (colon == NULL || (size_t)(colon - text) >= sizeof host) return 0;
    memcpy(host, text, (size_t)(colon - text));
    host[colon - text] = '\0';
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons((unsigned short)atoi(colon + 1));
    return inet_pton(AF_INET, host, &out->sin_addr) == 1;
}

/* Which fault this datagram meets, or -1. Queries only meet drop and dup. */
static int pick_fault(int is_reply) {
    int roll = (int)draw(1000);
    for (int k = 0; k < kKinds; ++k) {
        if (!is_reply && k != kDrop && k != kDup) continue;
        if (roll < rate[k]) return k;
        roll -= rate[k];
    }
    return -1;
}

static void send_now(int fd, const struct sockaddr_in *to, const unsigned char *data, size_t len);

static void flush_after_next(void) {
    for (int i = 0; i < kHeld; ++i) {
        if (held[i].used && held[i].after_next) {
            held[i].used = 0;
            sendto(held[i].fd, held[i].data, held[i].len, 0, (const struct sockaddr *)&held[i].to,
                   sizeof held[i].to);
        }
    }
}

static void send_now(int fd, const struct sockaddr_in *to, const unsigned char *data, size_t len) {
    sendto(fd, data, len, 0, (const struct sockaddr *)to, sizeof *to);
    flush_after_next();
}

static void hold(int fd, const struct sockaddr_in *to, const unsigned char *data, size_t len,
                 long long due_ms, int after_next) {
    for (int i = 0; i < kHeld; ++i) {
        if (held[i].used) continue;
        held[i] = (struct held){1, after_next, due_ms, fd, *to, len, {0}};
        memcpy(held[i].data, data, len);
        return;
    }
    send_now(fd, to, data, len); /* no room: on time after all */
}

static void send_due(void) {
    const long long now = now_ms();
    for (int i = 0; i < kHeld; ++i) {
        if (held[i].used && held[i].due_ms <= now) {
            held[i].used = 0;
            sendto(held[i].fd, held[i].data, held[i].len, 0, (const struct sockaddr *)&held[i].to,
                   sizeof held[i].to);
        }
    }
}

static int next_due_in_ms(void) {
    long long next = -1;
    for (int i = 0; i < kHeld; ++i)
        if (held[i].used && (next < 0 || held[i].due_ms < next)) next = held[i].due_ms;
    if (next < 0) return 1000;
    const long long wait = next - now_ms();
    return wait < 0 ? 0 : (int)wait;
}

static void pass_query(int up, const struct sockaddr_in *upstream, const unsigned char *data,
                       size_t len, const struct sockaddr_in *client) {
    if (len < kHeaderSize) return;
    pending[pending_next % kPending].used = 1;
    pending[pending_next % kPending].id = (unsigned short)(data[0] << 8 | data[1]);
    pending[pending_next % kPending].client = *client;
    ++pending_next;
    latest_client = *client;
    have_latest = 1;

    const int fault = pick_fault(0);
    if (fault >= 0) ++count[fault];
    if (fault == kDrop) return;
    ++forwarded_queries;
    sendto(up, data, len, 0, (const struct sockaddr *)upstream, sizeof *upstream);
    if (fault == kDup)
        sendto(up, data, len, 0, (const struct sockaddr *)upstream, sizeof *upstream);
}

static void pass_reply(int listen_fd, unsigned char *data, size_t len) {
    if (len < kHeaderSize) return;
    const unsigned short id = (unsigned short)(data[0] << 8 | data[1]);
    const struct sockaddr_in *client = NULL;
    for (unsigned n = 0; n < kPending && n < pending_next; ++n) {
        const unsigned i = (pending_next - 1 - n) % kPending;
        if (pending[i].used && pending[i].id == id) {
            client = &pending[i].client;
            break;
        }
    }
    if (client == NULL) return;
    ++forwarded_replies;

    const int fault = pick_fault(1);
    if (fault >= 0) ++count[fault];
    unsigned char spoilt[kMaxDatagram];
    switch (fault) {
        case kDrop:
            return;
        case kDup:
            send_now(listen_fd, client, data, len);
            send_now(listen_fd, client, data, len);
            return;
        case kDelay:
            hold(listen_fd, client, data, len, now_ms() + 5 + draw((unsigned)late_ms / 2), 0);
            return;
        case kLate:
            hold(listen_fd, have_latest ? &latest_client : client, data, len,
                 now_ms() + late_ms + draw(200), 0);
            return;
        case kReorder:
            hold(listen_fd, client, data, len, now_ms() + 100, 1);
            return;
        case kTruncate: {
            const size_t cut = 1 + draw((unsigned)len - 1);
            if (cut > 2) data[2] |= 0x02; /* TC */
            send_now(listen_fd, client, data, cut);
            return;
        }
        case kJunk: {
            const unsigned which = (unsigned)(count[kJunk] % 3);
            size_t junk_len = len;
            memcpy(spoilt, data, len);
            /* Addresses no server of the lab gives, so that a client that
             * takes the junk for the reply is seen to. */
            for (size_t i = kHeaderSize; i + 3 <= len; ++i) {
                if (spoilt[i] == 198 && spoilt[i + 1] == 51 && spoilt[i + 2] == 100) {
                    spoilt[i] = 192;
                    spoilt[i + 1] = 0;
                    spoilt[i + 2] = 2;
                }
            }
            if (which == 0) {
                spoilt[0] ^= 0x5a; /* another ID */
            } else if (which == 1) {
                spoilt[2] &= 0x7f; /* QR clear: a query, not a reply */
            } else {
                junk_len = 5; /* shorter than a header */
            }
            ++junk_count[which];
            send_now(listen_fd, client, spoilt, junk_len);
            send_now(listen_fd, client, data, len);
            return;
        }
        default:
            send_now(listen_fd, client, data, len);
    }
}

static void on_stop(int sig) {
    (void)sig;
    stop = 1;
}

static int write_stats(const char *path) {
    FILE *out = path != NULL ? fopen(path, "w") : stdout;
    if (out == NULL) return 0;
    fprintf(out, "queries %lu\nreplies %lu\n", forwarded_queries, forwarded_replies);
    for (int k = 0; k < kKinds; ++k) fprintf(out, "%s %lu\n", kind_names[k], count[k]);
    for (int j = 0; j < 3; ++j) fprintf(out, "%s %lu\n", junk_names[j], junk_count[j]);
    return path != NULL ? fclose(out) == 0 : fflush(out) == 0;
}

static int usage(void) {
    fputs(
        "usage: soak_proxy --listen ADDR:PORT --upstream ADDR:PORT --late-ms MS [--seed N]\n"
        "                  [--stats FILE] "
        "[drop|dup|delay|late|reorder|truncate|junk=PERMILLE]...\n",
        stderr);
    return 2;
}

int main(int argc, char **argv) {
    struct sockaddr_in listen_at, upstream;
    int have_listen = 0, have_upstream = 0, total = 0;
    const char *stats = NULL;
    rng_state = 88172645463325252ULL;
    for (int i = 1; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(argv[i], "--listen") == 0 && value != NULL) {
            have_listen = parse_address(value, &listen_at);
            ++i;
        } else if (strcmp(argv[i], "--upstream") == 0 && value != NULL) {
            have_upstream = parse_address(value, &upstream);
            ++i;
        } else if (strcmp(argv[i], "--late-ms") == 0 && value != NULL) {
            late_ms = atoi(value);
            ++i;
        } else if (strcmp(argv[i], "--seed") == 0 && value != NULL) {
            rng_state ^= strtoull(value, NULL, 10) * 0x9e3779b97f4a7c15ULL;
            ++i;
        } else if (strcmp(argv[i], "--stats") == 0 && value != NULL) {
            stats = value;
            ++i;
        } else {
            const char *eq = strchr(argv[i], '=');
            int k = 0;
            while (eq != NULL && k < kKinds &&
                   (strlen(kind_names[k]) != (size_t)(eq - argv[i]) ||
                    strncmp(argv[i], kind_names[k], (size_t)(eq - argv[i])) != 0))
                ++k;
            if (eq == NULL || k == kKinds) return usage();
            rate[k] = atoi(eq + 1);
            total += rate[k];
        }
    }
    if (!have_listen || !have_upstream || late_ms < 2 || total > 1000 || rng_state == 0)
        return usage();

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    const int listen_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int up = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || up < 0 ||
        bind(listen_fd, (const struct sockaddr *)&listen_at, sizeof listen_at) != 0) {
        perror("soak_proxy");
        return 1;
    }

    unsigned char data[kMaxDatagram];
    while (!stop) {
        struct pollfd p[2] = {{listen_fd, POLLIN, 0}, {up, POLLIN, 0}};
        const int ready = poll(p, 2, next_due_in_ms());
        if (ready < 0 && errno != EINTR) {
            perror("soak_proxy: poll");
            return 1;
        }
        if (ready > 0 && (p[0].revents & POLLIN)) {
            struct sockaddr_in from;
            socklen_t from_len = sizeof from;
            const ssize_t got = recvfrom(listen_fd, data, sizeof data, MSG_DONTWAIT,
                                         (struct sockaddr *)&from, &from_len);
            if (got > 0) pass_query(up, &upstream, data, (size_t)got, &from);
        }
        if (ready > 0 && (p[1].revents & POLLIN)) {
            struct sockaddr_in from;
            socklen_t from_len = sizeof from;
            const ssize_t got =
                recvfrom(up, data, sizeof data, MSG_DONTWAIT, (struct sockaddr *)&from, &from_len);
            if (got > 0 && from.sin_addr.s_addr == upstream.sin_addr.s_addr &&
                from.sin_port == upstream.sin_port)
                pass_reply(listen_fd, data, (size_t)got);
        }
        send_due();
    }
    return write_stats(stats) ? 0 : 1;
}
