#include "lookup_batch.h"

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
#include "report.h"
#include "standard_streams.h"

/* The output keeps the order in which the names were given, so a result
 * waits until every name before it is printed; at most MAX_AHEAD names are
 * started past the first one not yet printed, which bounds what waits. */
enum { MAX_IN_FLIGHT = 64, MAX_AHEAD = 1024 };

enum name_state { WAITING, IN_FLIGHT, DONE };

struct name_run {
    const struct listed_name *name;
    const char *refusal; /* why the name can't be sent, or null */
    enum name_state state;
    struct lookup_result result;
    long started_ms, last_step_ms;
};

/* A lookup in flight: its state belongs to the library until it decides. */
struct slot {
    dnsq_lookup_state lookup;
    struct name_run *run; /* null: free */
    int fd;
};

/* The names from `printed` up to `entered` have their runs in `runs`, name
 * i at runs[i % MAX_AHEAD]. */
struct batch {
    const struct command_line *line;
    const struct listed_name *names;
    size_t count, printed, entered;
    struct configuration config;
    struct asked asked;
    struct name_run *runs;
    struct slot *slots;
    size_t capacity, in_flight;
    int one_name, status;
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

/* As many lookups as there are descriptors left under the limit, one kept
 * for the moment of a failover (the next socket opens before the old one
 * closes), at most MAX_IN_FLIGHT, and at least one. */
static size_t descriptor_room(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MAX_IN_FLIGHT;
    const long room = (long)limit.rlim_cur - open_descriptors((long)limit.rlim_cur) - 1;
    if (room < 1) return 1;
    return room < MAX_IN_FLIGHT ? (size_t)room : MAX_IN_FLIGHT;
}

static struct told told_of(const struct batch *b, const struct name_run *run) {
    struct told told = {&b->line->request, run->name->text, &b->config, &run->result};
    return told;
}

/* The steps the library took since the last look, each told on -v's
 * line as it comes. */
static void take_steps(struct batch *b, struct name_run *run, const dnsq_lookup_state *lookup) {
    struct lookup_result *r = &run->result;
    const long now = now_ms();
    while (r->step_count < lookup->nsteps && r->step_count < DNSQ_MAX_STEPS) {
        const dnsq_step *from = &lookup->steps[r->step_count];
        struct query_step *step = &r->steps[r->step_count++];
        step->server = from->server;
        step->edns = from->edns;
        step->outcome = query_outcome(from->h_error, from->sys_error, &b->asked);
        step->err = from->sys_error;
        step->ms = now - run->last_step_ms;
        run->last_step_ms = now;
        if (b->line->verbose) {
            const struct told told = told_of(b, run);
            tell_step(stderr, &told, step, !b->one_name);
        }
    }
}

/* The lookup decided: the last step's outcome is the lookup's; one refused
 * before any step has only the library's h_errno and errno. */
static void decide(struct name_run *run, struct hostent *entry, int h_err, int err,
                   const struct asked *asked) {
    struct lookup_result *r = &run->result;
    r->entry = entry;
    if (r->step_count > 0) {
        r->outcome = r->steps[r->step_count - 1].outcome;
        r->err = r->steps[r->step_count - 1].err;
    } else {
        r->outcome = query_outcome(h_err, err, asked);
        r->err = err;
    }
    r->ms = now_ms() - run->started_ms;
    run->state = DONE;
}

/* Starts the name's lookup. 0 when it went out or decided at once; -1 when
 * no descriptor was left (EMFILE) while others are in flight: it waits its
 * turn. */
static int start(struct batch *b, struct name_run *run) {
    struct slot *slot = b->slots;
    while (slot->run != NULL) ++slot;
    memset(&slot->lookup, 0, sizeof slot->lookup);
    slot->lookup.size = sizeof slot->lookup;
    run->started_ms = run->last_step_ms = now_ms();
    const int fd = dnsq_lookup_start(&slot->lookup, run->name->text, &b->config.primary,
                                     &b->config.secondary, &b->line->request.options);
    const int h_err = h_errno, err = errno;
    if (fd == -1 && h_err == NETDB_INTERNAL && (err == EMFILE || err == ENFILE) &&
        b->in_flight > 0) {
        b->capacity = b->in_flight;
        return -1;
    }
    take_steps(b, run, &slot->lookup);
    if (fd == -1) {
        decide(run, NULL, h_err, err, &b->asked);
        return 0;
    }
    slot->run = run;
    slot->fd = fd;
    run->state = IN_FLIGHT;
    ++b->in_flight;
    return 0;
}

static struct name_run *run_of(const struct batch *b, size_t i) {
    return &b->runs[i % MAX_AHEAD];
}

/* The next name into the window. */
static void enter(struct batch *b) {
    const struct listed_name *name = &b->names[b->entered];
    struct name_run *run = run_of(b, b->entered++);
    memset(run, 0, sizeof *run);
    run->name = name;
    run->refusal = host_name_refusal(name->text, name->length);
    if (run->refusal == NULL && b->config.outcome != OUTCOME_NOERROR) {
        run->result.outcome = b->config.outcome;
        run->result.err = b->config.err;
    }
    run->state = run->refusal != NULL || b->config.outcome != OUTCOME_NOERROR ? DONE : WAITING;
}

static void fill(struct batch *b) {
    while (b->entered < b->count && b->entered - b->printed < MAX_AHEAD) enter(b);
    for (size_t i = b->printed; i < b->entered && b->in_flight < b->capacity; ++i) {
        struct name_run *run = run_of(b, i);
        if (run->state == WAITING && start(b, run) != 0) return;
    }
}

/* One wait on every lookup in flight, up to the first one's time, and a
 * step for each that is ready or whose time is up. */
static void wait_once(struct batch *b) {
    struct pollfd fds[MAX_IN_FLIGHT];
    struct slot *polled[MAX_IN_FLIGHT];
    nfds_t n = 0;
    int wait = -1;
    for (size_t i = 0; i < MAX_IN_FLIGHT; ++i) {
        struct slot *slot = &b->slots[i];
        if (slot->run == NULL) continue;
        fds[n].fd = slot->fd;
        fds[n].events = POLLIN;
        fds[n].revents = 0;
        polled[n++] = slot;
        const int left = dnsq_lookup_timeout(&slot->lookup);
        if (left >= 0 && (wait == -1 || left < wait)) wait = left;
    }
    if (poll(fds, n, wait) == -1) {
        /* Interrupted, or out of memory for a moment: only the time counts. */
        for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
    }
    for (nfds_t i = 0; i < n; ++i) {
        struct slot *slot = polled[i];
        /* POLLERR alone is an ICMP error: the step reads it. */
        if (fds[i].revents == 0 && dnsq_lookup_timeout(&slot->lookup) != 0) continue;
        struct hostent *entry = NULL;
        const int fd = dnsq_lookup_step(&slot->lookup, &entry);
        const int h_err = h_errno, err = errno;
        struct name_run *run = slot->run;
        /* -v's line for the last step counts the answer's addresses. */
        run->result.entry = entry;
        take_steps(b, run, &slot->lookup);
        if (fd >= 0) {
            slot->fd = fd;
            continue;
        }
        slot->run = NULL;
        --b->in_flight;
        decide(run, entry, h_err, err, &b->asked);
    }
}

/* The run's lines; -1 when standard output could not take them. */
static int print_run(struct batch *b, struct name_run *run) {
    if (run->refusal != NULL) {
        print_refused_name(stderr, run->name->text, run->name->length, run->refusal);
        if (b->status < EXIT_USAGE) b->status = EXIT_USAGE;
        return 0;
    }
    const struct told told = told_of(b, run);
    if (b->line->json)
        print_json(stdout, &told);
    else
        print_addresses(stdout, run->result.entry, b->one_name ? NULL : run->name->text);
    hostent_free(run->result.entry);
    run->result.entry = NULL;
    /* Each name's lines are out before its message, and before the next. */
    if (flush_standard_output() != 0) return -1;
    /* A configuration that gave no server was told once, not per name. */
    if (b->config.outcome == OUTCOME_NOERROR) print_reason(stderr, &told);
    const int status = outcome_row(run->result.outcome)->status;
    if (status > b->status) b->status = status;
    return 0;
}

/* The output failed: what is in flight or waiting is given up. */
static void abandon(struct batch *b) {
    for (size_t i = 0; i < MAX_IN_FLIGHT; ++i)
        if (b->slots[i].run != NULL) dnsq_lookup_cancel(&b->slots[i].lookup);
    for (size_t i = b->printed; i < b->entered; ++i) hostent_free(run_of(b, i)->result.entry);
    b->status = EXIT_NO_ANSWER;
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

int look_up_names(const struct command_line *line, const struct listed_name *names, size_t count,
                  int one_name) {
    struct batch b = {0};
    b.line = line;
    b.names = names;
    b.count = count;
    b.one_name = one_name;
    b.asked.mark = line->request.options.mark != 0;
    b.asked.source = line->request.source_text != NULL;
    read_configuration(&line->request, &b.config);
    if (line->verbose) {
        const struct told told = {&line->request, NULL, &b.config, NULL};
        tell_configuration(stderr, &told);
    }
    if (b.config.outcome != OUTCOME_NOERROR && count > 0) {
        const struct told told = {&line->request, names[0].text, &b.config, NULL};
        print_reason(stderr, &told);
    }
    b.runs = calloc(MAX_AHEAD, sizeof *b.runs);
    b.slots = calloc(MAX_IN_FLIGHT, sizeof *b.slots);
    if (b.runs == NULL || b.slots == NULL) {
        free(b.runs);
        free(b.slots);
        fputs("dnsq: out of memory\n", stderr);
        return EXIT_NO_ANSWER;
    }
    b.capacity = descriptor_room();
    run_batch(&b);
    free(b.runs);
    free(b.slots);
    return b.status;
}
