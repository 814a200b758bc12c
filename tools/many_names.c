/* Several names at once: each query through the non-blocking pair, as many
 * in flight as the descriptors allow (at most 64), the servers read once.
 * The output keeps the order in which the names were given, so a result
 * waits until every name before it is printed; at most MAX_AHEAD names
 * are started past the first one not yet printed, which bounds what waits. */
#include <arpa/inet.h>
#include <dirent.h>
#include <dnsq.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "host_name.h"
#include "modes.h"
#include "name_list.h"
#include "report.h"
#include "shown_text.h"
#include "standard_streams.h"

enum { MAX_IN_FLIGHT = 64, MAX_AHEAD = 1024 };

enum name_state { WAITING, IN_FLIGHT, DONE };

struct name_run {
    struct lookup_request request;
    size_t name_length;
    struct lookup_result result;
    const char *refusal; /* why the name can't be sent, or null */
    enum name_state state;
    int asked_primary; /* the next server is the secondary */
    long started_ms;
};

/* A query in flight: its context belongs to the library until it decides. */
struct slot {
    dnsq_ctx ctx;
    struct name_run *run; /* null: free */
    int fd;
    in_addr_t server;
    long sent_ms, deadline_ms;
};

/* The names from `printed` up to `entered` have their runs in `runs`, name
 * i at runs[i % MAX_AHEAD]. */
struct batch {
    const struct name_list *names;
    const struct lookup_result *config;
    const struct lookup_request *request;
    int config_failed; /* the servers could not be read: told once */
    struct name_run *runs;
    size_t count, printed, entered;
    struct slot *slots;
    size_t capacity, in_flight;
    int timeout_ms, verbose, json, status;
};

static long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The descriptors open now; opening /proc/self/fd takes one more. */
static long open_descriptors(long limit) {
    DIR *dir = opendir("/proc/self/fd");
    long count = 0;
    if (dir != NULL) {
        while (readdir(dir) != NULL) ++count;
        closedir(dir);
        return count - 3; /* ".", ".." and the directory's own */
    }
    for (long fd = 0; fd < limit && fd < 65536; ++fd)
        if (fcntl((int)fd, F_GETFD) != -1) ++count;
    return count;
}

/* As many queries as there are descriptors left under the limit, at most
 * MAX_IN_FLIGHT, and at least one. */
static size_t descriptor_room(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MAX_IN_FLIGHT;
    const long room = (long)limit.rlim_cur - open_descriptors((long)limit.rlim_cur);
    if (room < 1) return 1;
    return room < MAX_IN_FLIGHT ? (size_t)room : MAX_IN_FLIGHT;
}

static in_addr_t next_server(const struct name_run *run) {
    const struct lookup_result *r = &run->result;
    if (!run->asked_primary && r->primary != 0) return r->primary;
    return r->secondary;
}

/* A query decided: the lookup goes on to the secondary as the library's
 * does, or the name is done. */
static void decide(struct batch *b, struct name_run *run, in_addr_t server, struct hostent *entry,
                   int h_err, int err, long ms) {
    const struct query_step *step = record_step(&run->result, server, entry, h_err, err, ms);
    if (b->verbose) {
        tell_query_start(stderr, &run->request, server, 1);
        tell_query_outcome(stderr, step, b->timeout_ms, entry);
    }
    const int was_primary = !run->asked_primary && server == run->result.primary;
    run->asked_primary = 1;
    if (entry != NULL) {
        run->result.entry = entry;
        run->state = DONE;
    } else {
        run->state = was_primary && run->result.secondary != 0 ? WAITING : DONE;
    }
    if (run->state == DONE) run->result.ms = now_ms() - run->started_ms;
}

/* Sends the name's next query. 0 when it was sent or decided at once; -1
 * when no descriptor was left (EMFILE) while others are in flight: it
 * waits its turn. */
static int send_next(struct batch *b, struct name_run *run) {
    struct slot *slot = b->slots;
    while (slot->run != NULL) ++slot;
    const in_addr_t server = next_server(run);
    const long sent = now_ms();
    if (run->started_ms == 0) run->started_ms = sent;
    const int fd = dnsq_query_send(&slot->ctx, run->request.name, server, run->request.device);
    if (fd == -1) {
        const int h_err = h_errno, err = errno;
        if (h_err == NETDB_INTERNAL && (err == EMFILE || err == ENFILE) && b->in_flight > 0) {
            b->capacity = b->in_flight;
            return -1;
        }
        decide(b, run, server, NULL, h_err, err, now_ms() - sent);
        return 0;
    }
    slot->run = run;
    slot->fd = fd;
    slot->server = server;
    slot->sent_ms = sent;
    slot->deadline_ms = sent + b->timeout_ms;
    run->state = IN_FLIGHT;
    ++b->in_flight;
    return 0;
}

static struct name_run *run_of(const struct batch *b, size_t i) {
    return &b->runs[i % MAX_AHEAD];
}

/* The next name into the window. */
static void enter(struct batch *b) {
    const struct listed_name *name = &b->names->names[b->entered];
    struct name_run *run = run_of(b, b->entered++);
    memset(run, 0, sizeof *run);
    run->request = *b->request;
    run->request.name = name->text;
    run->name_length = name->length;
    run->result = *b->config;
    run->refusal = host_name_refusal(name->text, name->length);
    run->state = run->refusal != NULL || b->config_failed ? DONE : WAITING;
}

static void fill(struct batch *b) {
    while (b->entered < b->count && b->entered - b->printed < MAX_AHEAD) enter(b);
    for (size_t i = b->printed; i < b->entered && b->in_flight < b->capacity; ++i) {
        struct name_run *run = run_of(b, i);
        if (run->state == WAITING && send_next(b, run) != 0) return;
    }
}

static void finish(struct batch *b, struct slot *slot, struct hostent *entry, int h_err, int err) {
    struct name_run *run = slot->run;
    close(slot->fd);
    slot->run = NULL;
    --b->in_flight;
    decide(b, run, slot->server, entry, h_err, err, now_ms() - slot->sent_ms);
}

/* One wait on every query in flight, up to the first deadline, and what
 * came of it. */
static void wait_once(struct batch *b) {
    struct pollfd fds[MAX_IN_FLIGHT];
    struct slot *polled[MAX_IN_FLIGHT];
    nfds_t n = 0;
    long first_deadline = -1;
    for (size_t i = 0; i < MAX_IN_FLIGHT; ++i) {
        struct slot *slot = &b->slots[i];
        if (slot->run == NULL) continue;
        fds[n].fd = slot->fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        polled[n++] = slot;
        if (first_deadline == -1 || slot->deadline_ms < first_deadline)
            first_deadline = slot->deadline_ms;
    }
    const long wait = first_deadline - now_ms();
    if (poll(fds, n, wait < 0 ? 0 : (int)wait) == -1) {
        /* Interrupted, or out of memory for a moment: only the time counts. */
        for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
    }
    const long now = now_ms();
    for (nfds_t i = 0; i < n; ++i) {
        struct slot *slot = polled[i];
        if (fds[i].revents != 0) {
            struct hostent *entry = dnsq_query_receive(&slot->ctx, slot->fd);
            const int h_err = h_errno, err = errno;
            if (entry != NULL || err != EAGAIN) {
                finish(b, slot, entry, h_err, err);
                continue;
            }
        }
        if (now >= slot->deadline_ms) finish(b, slot, NULL, TRY_AGAIN, ETIMEDOUT);
    }
}

/* The run's lines; -1 when standard output could not take them. */
static int print_run(struct batch *b, struct name_run *run) {
    if (run->refusal != NULL) {
        print_refused_name(stderr, run->request.name, run->name_length, run->refusal);
        if (b->status < EXIT_USAGE) b->status = EXIT_USAGE;
        return 0;
    }
    if (b->json) {
        print_json(stdout, &run->request, &run->result);
    } else if (run->result.entry != NULL) {
        for (char **addr = run->result.entry->h_addr_list; *addr != NULL; ++addr) {
            char text[INET_ADDRSTRLEN];
            put_shown(stdout, run->request.name);
            printf(" %s\n", inet_ntop(AF_INET, *addr, text, sizeof text));
        }
    }
    hostent_free(run->result.entry);
    run->result.entry = NULL;
    /* Each name's lines are out before its message, and before the next. */
    if (flush_standard_output() != 0) return -1;
    /* A configuration that gave no server was told once, not per name. */
    if (!b->config_failed) print_reason(stderr, &run->request, &run->result);
    const int status = outcome_status(run->result.outcome);
    if (status > b->status) b->status = status;
    return 0;
}

/* The output failed: what is in flight or waiting is given up. */
static void abandon(struct batch *b) {
    for (size_t i = 0; i < MAX_IN_FLIGHT; ++i)
        if (b->slots[i].run != NULL) close(b->slots[i].fd);
    for (size_t i = b->printed; i < b->entered; ++i) hostent_free(run_of(b, i)->result.entry);
    b->status = EXIT_NO_ANSWER;
}

/* The servers once for all names: those of -s, or the zone script's and
 * the file's. Returns their outcome; `config` holds what was read. */
static enum outcome read_servers(const struct command_line *line, struct lookup_result *config) {
    memset(config, 0, sizeof *config);
    if (line->request.server != NULL) {
        /* Checked to be a dotted quad: inet_addr reads it as the library does. */
        config->primary = inet_addr(line->request.server);
        return OUTCOME_NOERROR;
    }
    const enum outcome outcome = read_configuration(&line->request, config, &config->err);
    config->outcome = outcome;
    if (line->verbose) tell_configuration(stderr, &line->request, config);
    return outcome;
}

static void run_batch(struct batch *b) {
    for (;;) {
        fill(b);
        while (b->printed < b->entered && run_of(b, b->printed)->state == DONE) {
            if (print_run(b, run_of(b, b->printed)) != 0) {
                abandon(b);
                return;
            }
            ++b->printed;
        }
        if (b->in_flight == 0) {
            if (b->printed == b->count) return;
            continue; /* decided at once: the next ones can go */
        }
        wait_once(b);
    }
}

static int resolve_all(const struct command_line *line, const struct name_list *names) {
    struct lookup_result config;
    const enum outcome servers = read_servers(line, &config);
    struct batch b = {0};
    b.names = names;
    b.config = &config;
    b.request = &line->request;
    b.config_failed = servers != OUTCOME_NOERROR;
    b.count = names->count;
    b.runs = calloc(MAX_AHEAD, sizeof *b.runs);
    b.slots = calloc(MAX_IN_FLIGHT, sizeof *b.slots);
    if (b.runs == NULL || b.slots == NULL) {
        free(b.runs);
        free(b.slots);
        fputs("dnsq: out of memory\n", stderr);
        return EXIT_NO_ANSWER;
    }
    b.timeout_ms = effective_timeout_ms(line->request.timeout_ms);
    b.verbose = line->verbose;
    b.json = line->json;
    if (b.config_failed && b.count > 0) {
        struct lookup_request first = line->request;
        first.name = names->names[0].text;
        print_reason(stderr, &first, &config);
    }
    b.capacity = descriptor_room();
    run_batch(&b);
    free(b.runs);
    free(b.slots);
    return b.status;
}

int run_many_names(const struct command_line *line) {
    struct name_list names;
    int status = EXIT_USAGE;
    if (read_name_list(line, &names) == 0) status = resolve_all(line, &names);
    free_name_list(&names);
    return status;
}
