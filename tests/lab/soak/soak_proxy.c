/* soak_proxy: a UDP forwarder in front of one DNS server that spoils some
 * of the traffic on purpose, the way a poor uplink does.
 *
 *   soak_proxy --listen A.B.C.D:P --upstream A.B.C.D:P --late-ms MS
 *              --wait-ms MS [--seed N] [--stats FILE] [--events FILE]
 *              [KIND=PERMILLE]...
 *
 * Queries from clients go to the upstream server, its replies back to the
 * client whose query carried the same ID and question. Each datagram meets
 * at most one fault, drawn at the given rates (per mille, of all datagrams
 * of the direction the fault applies to):
 *
 *   drop      not passed on (queries and replies)
 *   dup       passed on twice (queries and replies)
 *   delay     reply held 5 ms to MS/2
 *   late      reply held MS to MS+200 ms, then sent to a client of this
 *             server that is still waiting (the newest query younger than
 *             the clients' wait, --wait-ms, whose reply has not gone): a
 *             reply to an older query meets a newer one
 *   reorder   reply held until the next reply has gone (100 ms at most)
 *   truncate  reply cut short at a random length, with TC set when the
 *             header survives, as a server does when the answer won't fit
 *   junk      a spoilt copy sent first, then the reply. In turn: the ID's
 *             high byte changed, its low byte, QR clear, cut to 5 bytes,
 *             and the right ID with another name in the question
 *   stray     the reply withheld; a spoilt copy with another ID (low byte,
 *             high byte or both changed) sent at a random moment of the
 *             client's wait instead, and nothing after it
 *
 * Every spoilt copy carries addresses moved to 192.0.2.0/24, so that a
 * client that takes one for the reply is seen to.
 *
 * --events FILE gets one line per query and per thing done to it, each
 * with the query's arrival (CLOCK_MONOTONIC, in microseconds: one worker
 * may start two lookups within a millisecond) and its name, so that a
 * lookup's outcome can be set against what happened on its path:
 *
 *   query T NAME           a query arrived
 *   ok T NAME SENT         its reply went to it whole (SENT: when)
 *   drop-query T NAME      dropped on its way up
 *   noreply T NAME         the server sent no reply within the wait
 *   drop|late|stray|truncate T NAME   what became of its reply
 *
 * On SIGTERM or SIGINT it writes "KIND COUNT" lines to FILE (standard
 * output without --stats), flushes the events and exits 0.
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

enum {
    kMaxDatagram = 4096,
    kPending = 4096,
    kHeld = 1024,
    kHeaderSize = 12,
    kMaxQuestion = 260,
    kMaxName = 256
};
enum kind { kDrop, kDup, kDelay, kLate, kReorder, kTruncate, kJunk, kStray, kKinds };
static const char *const kind_names[kKinds] = {"drop",    "dup",      "delay", "late",
                                               "reorder", "truncate", "junk",  "stray"};
enum { kJunkKinds = 5 };
static const char *const junk_names[kJunkKinds] = {"junk-id-high", "junk-id-low", "junk-qr",
                                                   "junk-short", "junk-question"};

static int rate[kKinds];
static unsigned long count[kKinds];
static unsigned long junk_count[kJunkKinds];
static unsigned long forwarded_queries, forwarded_replies, late_live, noreplies;
static int late_ms, wait_ms;
static volatile sig_atomic_t stop;
static FILE *events;

/* Each recent query, in arrival order: newer ones overwrite the oldest. */
static struct query {
    int used;
    int replied;   /* the server's reply came (whatever became of it) */
    int delivered; /* a reply went to the client, whole or spoilt */
    unsigned short id;
    long long arrival_ms, arrival_us;
    struct sockaddr_in client;
    size_t question_len;
    unsigned char question[kMaxQuestion];
    char name[kMaxName];
} pending[kPending];
static unsigned pending_next, swept_next;

/* Datagrams waiting for their time. reorder ones wait for the next send. */
static struct held {
    int used;
    int after_next; /* reorder: goes right after the next datagram sent */
    int to_live;    /* late: goes to whichever client still waits when due */
    int logs_ok;    /* the query's reply whole: "ok" is logged when it goes */
    long long due_ms;
    long long arrival_us;
    int fd;
    struct sockaddr_in to;
    char name[kMaxName];
    size_t len;
    unsigned char data[kMaxDatagram];
} held[kHeld];

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static long long now_ms(void) {
    return now_us() / 1000;
}

static unsigned long long rng_state;
static unsigned draw(unsigned below) {
    /* xorshift64*: enough for fault dice, and the same for every libc. */
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return (unsigned)((rng_state * 2685821657736338717ULL) >> 33) % below;
}

static void note(const char *what, const struct query *q) {
    if (events != NULL) fprintf(events, "%s %lld %s\n", what, q->arrival_us, q->name);
}

static void note_ok(long long arrival_us, const char *name) {
    if (events != NULL) fprintf(events, "ok %lld %s %lld\n", arrival_us, name, now_us());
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

/* The question after the header (name, type, class): its length, 0 when
 * it does not fit the datagram; its name as dotted text. */
static size_t question_of(const unsigned char *data, size_t len, char *name, size_t size) {
    size_t at = kHeaderSize, used = 0;
    while (at < len && data[at] != 0) {
        const size_t label = data[at];
        if (label > 63 || at + 1 + label > len || used + label + 2 > size) return 0;
        if (used) name[used++] = '.';
        memcpy(name + used, data + at + 1, label);
        used += label;
        at += 1 + label;
    }
    if (at + 5 > len || at + 5 - kHeaderSize > kMaxQuestion) return 0;
    name[used] = '\0';
    return at + 5 - kHeaderSize;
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

/* The newest query still waiting for its reply, or null. */
static struct query *waiting_query(void) {
    const long long now = now_ms();
    for (unsigned n = 0; n < kPending && n < pending_next; ++n) {
        struct query *q = &pending[(pending_next - 1 - n) % kPending];
        if (!q->used || q->arrival_ms + wait_ms <= now) break;
        if (!q->delivered) return q;
    }
    return NULL;
}

static void send_held(struct held *h) {
    h->used = 0;
    if (h->to_live) {
        const struct query *q = waiting_query();
        if (q == NULL) return; /* no one waits: it would meet a closed wait */
        ++late_live;
        h->to = q->client;
    }
    sendto(h->fd, h->data, h->len, 0, (const struct sockaddr *)&h->to, sizeof h->to);
    if (h->logs_ok) note_ok(h->arrival_us, h->name);
}

static void flush_after_next(void) {
    for (int i = 0; i < kHeld; ++i)
        if (held[i].used && held[i].after_next) send_held(&held[i]);
}

static void send_now(int fd, const struct sockaddr_in *to, const unsigned char *data, size_t len) {
    sendto(fd, data, len, 0, (const struct sockaddr *)to, sizeof *to);
    flush_after_next();
}

static void hold(int fd, const struct query *q, const unsigned char *data, size_t len,
                 long long due_ms, int after_next, int to_live, int logs_ok) {
    for (int i = 0; i < kHeld; ++i) {
        if (held[i].used) continue;
        struct held *h = &held[i];
        h->used = 1;
        h->after_next = after_next;
        h->to_live = to_live;
        h->logs_ok = logs_ok;
        h->due_ms = due_ms;
        h->arrival_us = q->arrival_us;
        h->fd = fd;
        h->to = q->client;
        snprintf(h->name, sizeof h->name, "%s", q->name);
        h->len = len;
        memcpy(h->data, data, len);
        return;
    }
    /* No room: on time after all. */
    send_now(fd, &q->client, data, len);
    if (logs_ok) note_ok(q->arrival_us, q->name);
}

static void send_due(void) {
    const long long now = now_ms();
    for (int i = 0; i < kHeld; ++i)
        if (held[i].used && held[i].due_ms <= now) send_held(&held[i]);
}

/* Queries whose wait is over without a reply from the server: a restart,
 * or a query lost between here and there. At the end, every one left. */
static void sweep(int all) {
    const long long now = now_ms();
    for (; swept_next < pending_next; ++swept_next) {
        struct query *q = &pending[swept_next % kPending];
        /* The oldest goes when a new query needs its place. */
        if (!all && q->arrival_ms + wait_ms > now && pending_next - swept_next < kPending) break;
        if (q->used && !q->replied) {
            note("noreply", q);
            ++noreplies;
        }
    }
}

static int next_due_in_ms(void) {
    long long next = -1;
    for (int i = 0; i < kHeld; ++i)
        if (held[i].used && (next < 0 || held[i].due_ms < next)) next = held[i].due_ms;
    if (swept_next < pending_next) {
        const long long sweep_at = pending[swept_next % kPending].arrival_ms + wait_ms;
        if (next < 0 || sweep_at < next) next = sweep_at;
    }
    if (next < 0) return 1000;
    const long long wait = next - now_ms();
    return wait < 0 ? 0 : (int)wait;
}

static void pass_query(int up, const struct sockaddr_in *upstream, const unsigned char *data,
                       size_t len, const struct sockaddr_in *client) {
    if (len < kHeaderSize) return;
    sweep(0);
    struct query *q = &pending[pending_next % kPending];
    memset(q, 0, sizeof *q);
    q->question_len = question_of(data, len, q->name, sizeof q->name);
    if (q->question_len == 0) return;
    memcpy(q->question, data + kHeaderSize, q->question_len);
    q->used = 1;
    q->id = (unsigned short)(data[0] << 8 | data[1]);
    q->arrival_us = now_us();
    q->arrival_ms = q->arrival_us / 1000;
    q->client = *client;
    ++pending_next;
    note("query", q);

    const int fault = pick_fault(0);
    if (fault >= 0) ++count[fault];
    if (fault == kDrop) {
        note("drop-query", q);
        q->replied = 1; /* its fault is told */
        return;
    }
    ++forwarded_queries;
    sendto(up, data, len, 0, (const struct sockaddr *)upstream, sizeof *upstream);
    if (fault == kDup)
        sendto(up, data, len, 0, (const struct sockaddr *)upstream, sizeof *upstream);
}

/* A copy that no client may take for its reply, in the ways the junk and
 * the stray datagrams differ from it. */
static size_t spoil(unsigned char *out, const unsigned char *data, size_t len, int how,
                    size_t question_len) {
    memcpy(out, data, len);
    for (size_t i = kHeaderSize; i + 3 <= len; ++i) {
        if (out[i] == 198 && out[i + 1] == 51 && out[i + 2] == 100) {
            out[i] = 192;
            out[i + 1] = 0;
            out[i + 2] = 2;
        }
    }
    switch (how) {
        case 0: /* the ID's high byte */
            out[0] ^= 0x5a;
            break;
        case 1: /* its low byte */
            out[1] ^= 0xa5;
            break;
        case 2: /* QR clear: a query, not a reply */
            out[2] &= 0x7f;
            break;
        case 3: /* shorter than a header */
            return 5;
        case 4: /* the right ID, another name: one letter of its first label, in any case */
            if (question_len > 1 && out[kHeaderSize] > 0) {
                unsigned char *c = &out[kHeaderSize + 1];
                *c = (*c | 0x20) == 'q' ? 'r' : 'q';
            }
            break;
        default: /* both bytes of the ID */
            out[0] ^= 0x3c;
            out[1] ^= 0xc3;
    }
    return len;
}

static void pass_reply(int listen_fd, unsigned char *data, size_t len) {
    if (len < kHeaderSize) return;
    const unsigned short id = (unsigned short)(data[0] << 8 | data[1]);
    /* The newest query with this ID and question: IDs alone repeat among
     * a few thousand queries. */
    struct query *q = NULL;
    for (unsigned n = 0; n < kPending && n < pending_next; ++n) {
        struct query *c = &pending[(pending_next - 1 - n) % kPending];
        if (c->used && c->id == id && len >= kHeaderSize + c->question_len &&
            memcmp(data + kHeaderSize, c->question, c->question_len) == 0) {
            q = c;
            break;
        }
    }
    if (q == NULL) return;
    q->replied = 1;
    /* Whole or cut, something goes to the client, unless the fault below
     * keeps it waiting. */
    q->delivered = 1;
    ++forwarded_replies;

    const int fault = pick_fault(1);
    if (fault >= 0) ++count[fault];
    unsigned char spoilt[kMaxDatagram];
    switch (fault) {
        case kDrop:
            note("drop", q);
            q->delivered = 0;
            return;
        case kDup:
            send_now(listen_fd, &q->client, data, len);
            send_now(listen_fd, &q->client, data, len);
            note_ok(q->arrival_us, q->name);
            return;
        case kDelay:
            hold(listen_fd, q, data, len, now_ms() + 5 + draw((unsigned)late_ms / 2), 0, 0, 1);
            return;
        case kLate:
            note("late", q);
            q->delivered = 0;
            hold(listen_fd, q, data, len, now_ms() + late_ms + draw(200), 0, 1, 0);
            return;
        case kReorder:
            hold(listen_fd, q, data, len, now_ms() + 100, 1, 0, 1);
            return;
        case kTruncate: {
            const size_t cut = 1 + draw((unsigned)len - 1);
            if (cut > 2) data[2] |= 0x02; /* TC */
            note("truncate", q);
            send_now(listen_fd, &q->client, data, cut);
            return;
        }
        case kJunk: {
            const unsigned which = (unsigned)(count[kJunk] % kJunkKinds);
            ++junk_count[which];
            send_now(listen_fd, &q->client, spoilt,
                     spoil(spoilt, data, len, (int)which, q->question_len));
            send_now(listen_fd, &q->client, data, len);
            note_ok(q->arrival_us, q->name);
            return;
        }
        case kStray: {
            /* Anywhere in the wait, from its start: the deadline must not move. */
            static const int how[3] = {1, 0, 5};
            note("stray", q);
            q->delivered = 0;
            const size_t n = spoil(spoilt, data, len, how[count[kStray] % 3], q->question_len);
            hold(listen_fd, q, spoilt, n, q->arrival_ms + draw((unsigned)wait_ms), 0, 0, 0);
            return;
        }
        default:
            send_now(listen_fd, &q->client, data, len);
            note_ok(q->arrival_us, q->name);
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
    for (int j = 0; j < kJunkKinds; ++j) fprintf(out, "%s %lu\n", junk_names[j], junk_count[j]);
    fprintf(out, "late-live %lu\nnoreply %lu\n", late_live, noreplies);
    return path != NULL ? fclose(out) == 0 : fflush(out) == 0;
}

static int usage(void) {
    fputs(
        "usage: soak_proxy --listen ADDR:PORT --upstream ADDR:PORT --late-ms MS --wait-ms MS\n"
        "                  [--seed N] [--stats FILE] [--events FILE]\n"
        "                  [drop|dup|delay|late|reorder|truncate|junk|stray=PERMILLE]...\n",
        stderr);
    return 2;
}

int main(int argc, char **argv) {
    struct sockaddr_in listen_at, upstream;
    int have_listen = 0, have_upstream = 0, total = 0;
    const char *stats = NULL, *events_path = NULL;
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
        } else if (strcmp(argv[i], "--wait-ms") == 0 && value != NULL) {
            wait_ms = atoi(value);
            ++i;
        } else if (strcmp(argv[i], "--seed") == 0 && value != NULL) {
            rng_state ^= strtoull(value, NULL, 10) * 0x9e3779b97f4a7c15ULL;
            ++i;
        } else if (strcmp(argv[i], "--stats") == 0 && value != NULL) {
            stats = value;
            ++i;
        } else if (strcmp(argv[i], "--events") == 0 && value != NULL) {
            events_path = value;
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
    if (!have_listen || !have_upstream || late_ms < 2 || wait_ms < 1 || total > 1000 ||
        rng_state == 0)
        return usage();
    if (events_path != NULL && (events = fopen(events_path, "we")) == NULL) {
        perror("soak_proxy: events");
        return 1;
    }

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
        sweep(0);
    }
    sweep(1);
    if (events != NULL && fclose(events) != 0) return 1;
    return write_stats(stats) ? 0 : 1;
}
