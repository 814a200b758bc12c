/* soak_driver: many lookups on the lab's router, for a long time, with
 * faults mixed in; each one judged, and the process's resources watched.
 *
 *   soak_driver [--threads N] [--seconds T] [--timeout-ms MS] [--zone-ms MS]
 *               [--slack-ms MS] [--warmup S] [--sample-every S] [--seed N]
 *               [--cancel-percent P] [--faults KIND,...] [--heap-slack-kib K]
 *               [--record-fd FD]
 *   soak_driver --judge-paths RECORDS EVENTS... [--timeout-ms MS]
 *
 * N threads (16) look up, for T seconds (60), a mix of names of the lab's
 * table: through both uplinks by device (zone script and name-server file),
 * with an explicit server (blocking, or through the non-blocking pair with
 * a timer of the driver's own), at a server address where nothing listens,
 * and names that don't exist. Meanwhile this process
 *   - takes SIGALRM at 100 Hz and raises SIGCHLD on each (handlers without
 *     SA_RESTART, so every blocking call in a lookup can be interrupted);
 *   - cancels a thread every 100 ms with P percent chance (3), and starts
 *     another in its place;
 *   - rewrites /tmp/resolv.conf.auto every 5 s by rename, half of the time
 *     with a primary where nothing listens (203.0.113.55) for one uplink or
 *     both;
 *   - makes the zone script slow by MS (300) for one second in five.
 * KIND names what else is in force, outside this process (the fault proxies
 * and the server restarts): drop, dup, delay, late, reorder, truncate, junk,
 * restart, stray. It decides which failures fit.
 *
 * A lookup passes when it gives the address set that its uplink's server
 * has for the name (primary or secondary, as the file in force allows),
 * under the name asked, or fails with a cause that the faults in force can
 * give; a timeout took at least the timeout; and it ends within its bound:
 * the timeout per server it may ask, the zone script's delay only when it
 * overlapped a slow period, the slack (150 ms), and what the machine's load
 * cost that lookup: the time its thread waited on a run queue (the kernel's
 * count; where there is none, how late a thread that wakes every 10 ms woke,
 * once per wait) and what its zone shell took beyond the quickest shell
 * (soak_waits.c). A lookup outstanding 1 s past the longest bound stops
 * the run at once, with the figures so far. Every S seconds (5) the
 * lookups are held while descriptors, children and heap are counted; after
 * the warm-up (5 s) descriptors and children must stay as they were, and
 * the heap's trend over the samples may grow by K KiB at most (24; 32
 * times that where the resident set stands in for it).
 *
 * With --record-fd each lookup is written there as a line, which
 * --judge-paths later sets against what the fault proxies did on its path
 * (soak_paths.c).
 *
 * Prints the figures, then "ok" or "FAIL" lines; exit 0 when all passed,
 * 1 otherwise, 2 for bad usage.
 *
 * Plain C, so that it builds against any libc the library is built for. */
#include <arpa/inet.h>
#include <dirent.h>
#include <dnsq.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define SOAK_HAVE_MALLINFO2 1
#endif

#include "../lab_descriptors.h"
#include "soak_judge.h"
#include "soak_paths.h"
#include "soak_waits.h"

enum { kMaxThreads = 256, kMaxSamples = 4096, kLatencyBuckets = 20000, kMaxSlowPeriods = 8192 };

static const char kFile[] = "/tmp/resolv.conf.auto";
static const char kFileScratch[] = "/tmp/resolv.conf.auto.soak";
static const char kZoneSlowFlag[] = "/tmp/soak-zone-slow";

static struct {
    int threads, seconds, timeout_ms, zone_ms, slack_ms, warmup, sample_every, cancel_percent;
    unsigned long long seed;
    unsigned faults;
    long heap_slack_kib;
    int record_fd;
} opt = {16, 60, 500, 300, 150, 5, 5, 3, 1, 0, 24, -1};

/* --- the name-server file in force ---------------------------------------
 * A sequence count, odd while a rewrite is under way: a lookup that saw the
 * same even count before and after ran wholly under that version. */
static volatile unsigned file_seq;
static unsigned char file_closed[kMaxSamples * 4]; /* per version: closed-primary bits */
static unsigned long file_rewrites, file_closed_rewrites, zone_slow_periods;

/* The zone script's slow periods, begin and end (0 while under way): only a
 * lookup that overlapped one may have waited for it. */
static pthread_mutex_t slow_lock = PTHREAD_MUTEX_INITIALIZER;
static struct { long long begin_ms, end_ms; } slow[kMaxSlowPeriods];
static int slow_count;

static int overlapped_slow(long long start, long long end) {
    int hit = 0;
    pthread_mutex_lock(&slow_lock);
    for (int i = slow_count - 1; i >= 0 && !hit; --i)
        hit = slow[i].begin_ms <= end && (slow[i].end_ms == 0 || slow[i].end_ms >= start);
    pthread_mutex_unlock(&slow_lock);
    return hit;
}

/* --- how late this process gets the CPU ---------------------------------------
 * A thread asks to wake every 10 ms and records how late it woke, the most
 * per 100 ms slot: what a lookup's own waits lost to the machine's load.
 * A thread that wakes from a sleep is served first, though; a process being
 * started waits behind the others. So every 100 ms the thread also asks the
 * zone script (as each lookup through the file does) and records how much
 * longer that took than its quickest: what a lookup's own step of starting
 * a shell lost. */
enum { kLagSlots = 1024 };
static struct {
    long long slot;
    int max_ms;
} lag[kLagSlots];
static int lag_max_ms;
/* Whether the kernel counts each thread's run queue time; the most a
 * lookup's thread waited there, and its zone shell beyond the quickest. */
static int run_delay_known;
static long long queued_max_ms, closest_ms = 1LL << 62;
static int shell_max_ms;

static long long now_ms(void);
static void note_lag(long long now, int late) {
    const long long slot = now / 100;
    const int i = (int)(slot % kLagSlots);
    if (__atomic_load_n(&lag[i].slot, __ATOMIC_ACQUIRE) != slot) {
        __atomic_store_n(&lag[i].max_ms, 0, __ATOMIC_RELAXED);
        __atomic_store_n(&lag[i].slot, slot, __ATOMIC_RELEASE);
    }
    if (late > __atomic_load_n(&lag[i].max_ms, __ATOMIC_RELAXED))
        __atomic_store_n(&lag[i].max_ms, late, __ATOMIC_RELAXED);
    if (late > __atomic_load_n(&lag_max_ms, __ATOMIC_RELAXED))
        __atomic_store_n(&lag_max_ms, late, __ATOMIC_RELAXED);
}

static int enter_lookup(void);
static void leave_lookup(void);

/* The zone script's time now, beyond its quickest so far, noted in every
 * slot it spanned: a lookup that ran meanwhile started its shell in the
 * same crowd. Not in a slow period, nor while the run holds its lookups. */
static void note_zone_script_lag(void) {
    static long long quickest = -1;
    if (!enter_lookup()) return;
    char iface[DNSQ_NAME_FIELD_SIZE];
    const long long start = now_ms();
    const int asked = dnsq_get_effect_ifaces("wan1dev", iface) == 0;
    const long long end = now_ms();
    leave_lookup();
    if (!asked || overlapped_slow(start, end)) return;
    if (quickest < 0 || end - start < quickest) quickest = end - start;
    for (long long at = start; at <= end + 99; at += 100)
        note_lag(at < end ? at : end, (int)(end - start - quickest));
}

static void *watch_lag(void *arg) {
    (void)arg;
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (unsigned wakes = 1;; ++wakes) {
        due.tv_nsec += 10000000;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
        }
        const long long due_ms = (long long)due.tv_sec * 1000 + due.tv_nsec / 1000000;
        const long long now = now_ms();
        note_lag(now, now > due_ms ? (int)(now - due_ms) : 0);
        if (wakes % 10 == 0) {
            note_zone_script_lag();
            clock_gettime(CLOCK_MONOTONIC, &due); /* the next wake counts from now */
        }
    }
    return NULL;
}

/* The most the lag thread woke late from `start` to `end`, and the slots
 * either side (a wait that ends just then is woken in the next). */
static int lag_during(long long start, long long end) {
    int most = 0;
    for (long long slot = start / 100 - 1; slot <= end / 100 + 1; ++slot) {
        const int i = (int)(slot % kLagSlots);
        if (__atomic_load_n(&lag[i].slot, __ATOMIC_ACQUIRE) != slot) continue;
        const int m = __atomic_load_n(&lag[i].max_ms, __ATOMIC_RELAXED);
        if (m > most) most = m;
    }
    return most;
}

/* --- signals -------------------------------------------------------------- */
static volatile sig_atomic_t alarms, chlds;
static void on_signal(int sig) {
    const int saved = errno;
    if (sig == SIGALRM) {
        ++alarms;
        kill(getpid(), SIGCHLD);
    } else {
        ++chlds;
    }
    errno = saved;
}

/* --- the workers ----------------------------------------------------------- */
struct worker {
    pthread_t thread;
    int started, exited, cancelled;
    volatile int in_lookup; /* counted among the lookups under way */
    volatile int in_call;   /* inside a call of the library */
    volatile int pair_fd;   /* the pair's socket while it is open, else -1 */
    volatile int lk_live;   /* a non-blocking lookup in `lk` is under way */
    dnsq_lookup_state lk;
    long long lookup_start; /* for the watchdog; 0 between lookups */
    long shells_from;       /* where the zone shells' reports stood as it began */
    char name[64];
    unsigned long long rng;
};
static struct worker workers[kMaxThreads];

/* Lookups are held while resources are counted: a gate, and how many are
 * under way. */
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_open = PTHREAD_COND_INITIALIZER, gate_idle = PTHREAD_COND_INITIALIZER;
static int gate_closed, active, stopping;

static pthread_mutex_t tally_lock = PTHREAD_MUTEX_INITIALIZER;
static struct tally tally;
static unsigned latency[kLatencyBuckets]; /* by whole ms; the last holds the rest */
static long long latency_max;
static unsigned long threads_started, cancels, cancels_mid_lookup, cancels_inside_call;
static unsigned long cancels_in_own_wait, cancels_pending_at_call;

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static long long now_ms(void) {
    return now_us() / 1000;
}

static unsigned draw(unsigned long long *state, unsigned below) {
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return (unsigned)((*state * 2685821657736338717ULL) >> 33) % below;
}

static void leave_lookup(void) {
    pthread_mutex_lock(&gate);
    if (--active == 0 && gate_closed) pthread_cond_broadcast(&gate_idle);
    pthread_mutex_unlock(&gate);
}

/* For the lag thread's zone script: not while the run holds its lookups. */
static int enter_lookup(void) {
    pthread_mutex_lock(&gate);
    const int open = !gate_closed && !stopping;
    if (open) ++active;
    pthread_mutex_unlock(&gate);
    return open;
}

/* Runs when a cancel acts. Cancellation is enabled only around the
 * library's calls and the pair's own poll: a cancel that acts while in_call
 * is set acted inside the library. One in the pair's poll is the caller's
 * and fine; the lookup is then abandoned, its socket closed. */
static void on_cancel(void *arg) {
    struct worker *w = arg;
    if (w->in_lookup) {
        pthread_mutex_lock(&tally_lock);
        if (w->in_call)
            ++cancels_inside_call;
        else
            ++cancels_in_own_wait;
        pthread_mutex_unlock(&tally_lock);
        if (w->pair_fd >= 0) close(w->pair_fd);
        if (w->lk_live) dnsq_lookup_cancel(&w->lk);
        __atomic_store_n(&w->lookup_start, 0, __ATOMIC_RELEASE);
        leave_lookup();
    }
    __atomic_store_n(&w->exited, 1, __ATOMIC_RELEASE);
}

/* Calls of the library are made with cancellation enabled, the rest of a
 * lookup with it disabled (so that write and close can't act on one). */
#define LIBRARY_CALL(w, call)                                 \
    do {                                                      \
        (w)->in_call = 1;                                     \
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);  \
        call;                                                 \
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL); \
        (w)->in_call = 0;                                     \
    } while (0)

/* A lookup through the pair, as an event loop makes it: send, wait for
 * POLLIN (POLLERR comes unasked) with a timer of its own, receive. */
static struct hostent *pair_lookup(struct worker *w, const struct lookup *l, int *h_err, int *err) {
    dnsq_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    int fd;
    LIBRARY_CALL(w, fd = dnsq_query_send(&ctx, l->name_text, inet_addr(l->server), l->device);
                 *h_err = h_errno; *err = errno);
    if (fd < 0) return NULL;
    w->pair_fd = fd;
    struct hostent *entry = NULL;
    const long long deadline_us = now_us() + opt.timeout_ms * 1000LL;
    for (;;) {
        const long long left_us = deadline_us - now_us();
        struct pollfd p = {fd, POLLIN, 0};
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
        const int ready = poll(&p, 1, left_us > 0 ? (int)((left_us + 999) / 1000) : 0);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && left_us > 0) continue; /* poll's ms ran out before the deadline */
        if (ready == 0) {
            *h_err = TRY_AGAIN;
            *err = ETIMEDOUT;
            break;
        }
        LIBRARY_CALL(w, entry = dnsq_query_receive(&ctx, fd); *h_err = h_errno; *err = errno);
        if (entry != NULL) {
            *err = 0;
            break;
        }
        if (*err != EAGAIN) break;
    }
    w->pair_fd = -1;
    close(fd);
    return entry;
}

/* The non-blocking lookup, as an event loop makes it: the device's servers
 * once, then start, and a step each time the socket polls ready or the
 * library's time is up. `timeouts`: the steps that ran out of time. */
static struct hostent *nonblocking_lookup(struct worker *w, const struct lookup *l, int *h_err,
                                          int *err, int *timeouts) {
    dnsq_addr primary, secondary;
    int rc;
    *timeouts = 0;
    LIBRARY_CALL(w, rc = dnsq_device_servers(l->device, &primary, &secondary);
                 *h_err = NETDB_INTERNAL; *err = errno);
    if (rc != 0) return NULL;
    dnsq_options o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.timeout_ms = opt.timeout_ms;
    o.device = l->device;
    memset(&w->lk, 0, sizeof w->lk);
    w->lk.size = sizeof w->lk;
    int fd;
    LIBRARY_CALL(w, fd = dnsq_lookup_start(&w->lk, l->name_text, &primary, &secondary, &o);
                 *h_err = h_errno; *err = errno);
    struct hostent *entry = NULL;
    w->lk_live = fd >= 0;
    while (fd >= 0) {
        int wait;
        LIBRARY_CALL(w, wait = dnsq_lookup_timeout(&w->lk));
        struct pollfd p = {fd, POLLIN, 0};
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
        poll(&p, 1, wait);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
        LIBRARY_CALL(w, fd = dnsq_lookup_step(&w->lk, &entry); *h_err = h_errno; *err = errno);
    }
    w->lk_live = 0;
    if (entry != NULL) *err = 0;
    for (int i = 0; i < w->lk.nsteps && i < DNSQ_MAX_STEPS; ++i)
        if (w->lk.steps[i].sys_error == ETIMEDOUT) ++*timeouts;
    return entry;
}

static void record(const struct verdict *v, long long ms, const struct path_record *r) {
    pthread_mutex_lock(&tally_lock);
    tally_add(&tally, v);
    if (opt.record_fd >= 0) {
        char line[256];
        const int len = format_path_record(r, line, sizeof line);
        if (len > 0 && write(opt.record_fd, line, (size_t)len) != len) opt.record_fd = -1;
    }
    latency[ms < kLatencyBuckets ? ms : kLatencyBuckets - 1]++;
    if (ms > latency_max) latency_max = ms;
    pthread_mutex_unlock(&tally_lock);
}

static void *work(void *arg) {
    struct worker *w = arg;
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGALRM);
    sigaddset(&sigs, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &sigs, NULL);
    w->pair_fd = -1;
    pthread_cleanup_push(on_cancel, w);
    for (unsigned long n = 0;; ++n) {
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, NULL);
        pthread_testcancel();
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
        pthread_mutex_lock(&gate);
        while (gate_closed && !stopping) pthread_cond_wait(&gate_open, &gate);
        const int stop = stopping;
        if (!stop) ++active;
        pthread_mutex_unlock(&gate);
        if (stop) break;
        w->in_lookup = 1;

        struct lookup l;
        plan_lookup(&l, draw(&w->rng, 1u << 30), w->name, sizeof w->name, (unsigned)(w - workers),
                    n);
        const unsigned seq_before = __atomic_load_n(&file_seq, __ATOMIC_ACQUIRE);
        const long shells_from = shell_reports_end();
        __atomic_store_n(&w->shells_from, shells_from, __ATOMIC_RELAXED);
        const long long queued_before = run_delay_known ? thread_run_delay_us() : -1;
        const long long start_us = now_us(), start = start_us / 1000;
        __atomic_store_n(&w->lookup_start, start, __ATOMIC_RELEASE);
        struct hostent *entry = NULL;
        int h_err = 0, err = 0;
        /* Now and then a cancel is already pending as the lookup's first
         * call begins: it must act only once the call is over (in the
         * pair's poll, or at the loop's top). */
        if (draw(&w->rng, 100) == 0 && !__atomic_exchange_n(&w->cancelled, 1, __ATOMIC_ACQ_REL)) {
            __atomic_add_fetch(&cancels_pending_at_call, 1, __ATOMIC_RELAXED);
            pthread_cancel(pthread_self());
        }
        int step_timeouts = 0;
        if (l.by_pair)
            entry = pair_lookup(w, &l, &h_err, &err);
        else if (l.mode == kNonBlocking)
            entry = nonblocking_lookup(w, &l, &h_err, &err, &step_timeouts);
        else
            LIBRARY_CALL(
                w, entry = dnsq_gethostbyname(l.name_text, l.device, l.server, opt.timeout_ms);
                h_err = h_errno; err = errno);
        const long long end_us = now_us(), end = end_us / 1000, ms = end - start;
        const long long queued_after = run_delay_known ? thread_run_delay_us() : -1;
        const unsigned seq_after = __atomic_load_n(&file_seq, __ATOMIC_ACQUIRE);

        /* The closed primaries of the file in force, when one version was
         * in force for the whole lookup; unknown (-1) otherwise. */
        const int closed = seq_before == seq_after && seq_before % 2 == 0
                               ? file_closed[(seq_before / 2) % sizeof file_closed]
                               : -1;
        /* The lookup may run late by what the machine's load cost it: the
         * time its thread waited on a run queue (counted by the kernel
         * where it can, else the lag thread's late wakes, once per wait),
         * and what its zone shell took beyond the quickest. */
        const int waits = asks_file_servers(l.mode) ? 2 : 1;
        const long long queued_ms = queued_before >= 0 && queued_after >= queued_before
                                        ? (queued_after - queued_before + 999) / 1000
                                        : (long long)waits * lag_during(start, end);
        const int shell_ms =
            asks_file_servers(l.mode) ? shell_excess_since(shells_from, opt.zone_ms) : 0;
        const int slow_ms =
            asks_file_servers(l.mode) && overlapped_slow(start, end) ? opt.zone_ms : 0;
        const long long bound =
            (long long)waits * opt.timeout_ms + opt.slack_ms + slow_ms + queued_ms + shell_ms;
        struct verdict v;
        judge(&l, entry, h_err, err, closed, opt.faults, ms, bound, opt.timeout_ms, step_timeouts,
              &v);
        pthread_mutex_lock(&tally_lock);
        if (queued_ms > queued_max_ms) queued_max_ms = queued_ms;
        if (shell_ms > shell_max_ms) shell_max_ms = shell_ms;
        if (bound - ms < closest_ms) closest_ms = bound - ms;
        if (v.over_bound)
            printf("  %s: %lld ms, bound %lld: run queue %lld ms, shell %d ms, slow period %d ms\n",
                   l.name_text, ms, bound, queued_ms, shell_ms, slow_ms);
        pthread_mutex_unlock(&tally_lock);
        const struct path_record r = {start_us,
                                      end_us,
                                      (int)l.mode,
                                      l.uplink,
                                      l.asks_secondary,
                                      l.name,
                                      closed,
                                      v.outcome == kAnswered ? 'a'
                                      : v.outcome == kWrong  ? 'w'
                                                             : 'f',
                                      v.by_secondary,
                                      v.partial,
                                      h_err,
                                      err,
                                      l.name_text};
        hostent_free(entry);
        record(&v, ms, &r);
        __atomic_store_n(&w->lookup_start, 0, __ATOMIC_RELEASE);
        w->in_lookup = 0;
        leave_lookup();
    }
    pthread_cleanup_pop(0);
    __atomic_store_n(&w->exited, 1, __ATOMIC_RELEASE);
    return NULL;
}

static int start_worker(int i, unsigned long long seed) {
    struct worker *w = &workers[i];
    memset(w, 0, sizeof *w);
    w->rng = seed * 0x9e3779b97f4a7c15ULL + (unsigned long long)i + 1;
    if (pthread_create(&w->thread, NULL, work, w) != 0) return 0;
    w->started = 1;
    ++threads_started;
    return 1;
}

/* --- resources ------------------------------------------------------------- */
struct sample {
    long at_s, fds, children;
    long long heap;
};
static struct sample samples[kMaxSamples];
static int sample_count;

/* Processes whose parent is this one, zombies included. */
static long count_children(void) {
    DIR *dir = opendir("/proc");
    if (dir == NULL) return -1;
    const long self = (long)getpid();
    long n = 0;
    for (struct dirent *e; (e = readdir(dir)) != NULL;) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char path[sizeof e->d_name + 16], stat[512];
        snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE *f = fopen(path, "re");
        if (f == NULL) continue;
        const size_t len = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        stat[len] = '\0';
        /* The command name may hold spaces and parentheses: the state and
         * the parent follow the last ')'. */
        const char *close = strrchr(stat, ')');
        long ppid = 0;
        char state;
        if (close != NULL && sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) ++n;
    }
    closedir(dir);
    return n;
}

static long long heap_in_use(void) {
#ifdef SOAK_HAVE_MALLINFO2
    const struct mallinfo2 m = mallinfo2();
    return (long long)(m.uordblks + m.hblkhd);
#else
    /* No mallinfo2: the resident set, a coarser measure. */
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "re");
    if (f == NULL) return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(f);
    return resident < 0 ? -1 : (long long)resident * sysconf(_SC_PAGESIZE);
#endif
}

static void take_sample(long at_s) {
    if (sample_count == kMaxSamples) return;
    samples[sample_count++] =
        (struct sample){at_s, open_descriptors(), count_children(), heap_in_use()};
}

/* Holds new lookups, waits for those under way, counts, lets them go on. */
static void sample_quiet(long at_s) {
    pthread_mutex_lock(&gate);
    gate_closed = 1;
    while (active > 0) pthread_cond_wait(&gate_idle, &gate);
    take_sample(at_s);
    gate_closed = 0;
    pthread_cond_broadcast(&gate_open);
    pthread_mutex_unlock(&gate);
}

/* --- the router's files ---------------------------------------------------- */
static int rewrite_file(unsigned long long *rng) {
    static const char *const addr[2] = {"203.0.113.53", SOAK_CLOSED_SERVER};
    const unsigned closed = draw(rng, 2) == 0 ? 1 + draw(rng, 3) : 0; /* bit 0 wan1, bit 1 wan2 */
    char text[256];
    const int len = snprintf(text, sizeof text,
                             "# rewritten by the soak\n#Interface wan1\nnameserver %s\n"
                             "nameserver 203.0.113.54\n#Interface wan2\nnameserver %s\n"
                             "nameserver 203.0.113.54\n",
                             addr[closed & 1], addr[(closed >> 1) & 1]);
    const int fd = open(kFileScratch, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const int ok = write(fd, text, (size_t)len) == len && fchmod(fd, 0644) == 0;
    close(fd);
    if (!ok) return 0;
    const unsigned seq = file_seq + 1;
    file_closed[((seq + 1) / 2) % sizeof file_closed] = (unsigned char)closed;
    __atomic_store_n(&file_seq, seq, __ATOMIC_RELEASE);
    const int renamed = rename(kFileScratch, kFile) == 0;
    __atomic_store_n(&file_seq, seq + 1, __ATOMIC_RELEASE);
    ++file_rewrites;
    if (closed) ++file_closed_rewrites;
    return renamed;
}

static int set_zone_slow(int on) {
    if (!on) {
        const int ok = unlink(kZoneSlowFlag) == 0 || errno == ENOENT;
        pthread_mutex_lock(&slow_lock);
        if (slow_count > 0 && slow[slow_count - 1].end_ms == 0)
            slow[slow_count - 1].end_ms = now_ms();
        pthread_mutex_unlock(&slow_lock);
        return ok;
    }
    pthread_mutex_lock(&slow_lock);
    const int open_one = slow_count > 0 && slow[slow_count - 1].end_ms == 0;
    if (!open_one && slow_count < kMaxSlowPeriods) {
        slow[slow_count].begin_ms = now_ms();
        slow[slow_count++].end_ms = 0;
    }
    pthread_mutex_unlock(&slow_lock);
    if (open_one) return 1;
    FILE *f = fopen(kZoneSlowFlag, "we");
    if (f == NULL) return 0;
    fprintf(f, "%d.%03d\n", opt.zone_ms / 1000, opt.zone_ms % 1000);
    ++zone_slow_periods;
    return fclose(f) == 0;
}

/* --- figures --------------------------------------------------------------- */
static long long percentile(unsigned long total, int pct) {
    const unsigned long want = (total * (unsigned long)pct + 99) / 100;
    unsigned long seen = 0;
    for (int i = 0; i < kLatencyBuckets; ++i) {
        seen += latency[i];
        if (seen >= want && want > 0) return i;
    }
    return 0;
}

static long long run_began_ms;
static int failed_checks;
static void check(int ok, const char *what, const char *detail) {
    printf("%s - %s%s%s\n", ok ? "ok" : "FAIL", what, detail[0] ? ": " : "", detail);
    if (!ok) ++failed_checks;
}

static int resources_flat(const char *what, size_t field, long long slack, char *detail,
                          size_t size) {
    const struct sample *base = NULL;
    for (int i = 0; i < sample_count; ++i)
        if (samples[i].at_s >= opt.warmup) {
            base = &samples[i];
            break;
        }
    if (base == NULL) {
        snprintf(detail, size, "no sample after the warm-up");
        return 0;
    }
    const long long b = field == 0 ? base->fds : field == 1 ? base->children : base->heap;
    for (const struct sample *s = base; s < samples + sample_count; ++s) {
        const long long v = field == 0 ? s->fds : field == 1 ? s->children : s->heap;
        if (v < 0 || v > b + slack || (slack == 0 && v != b)) {
            snprintf(detail, size, "%s %lld after the warm-up, %lld at %ld s", what, b, v, s->at_s);
            return 0;
        }
    }
    detail[0] = '\0';
    return 1;
}

/* The heap's growth over the run by its trend (least squares over the
 * samples after the warm-up, the last one, taken once the threads had
 * ended, left out): single samples wander by what the threads happen to
 * hold, a leak climbs steadily. */
static long long heap_growth(int *used) {
    double n = 0, st = 0, sh = 0, stt = 0, sth = 0, first = -1, last = 0;
    for (int i = 0; i < sample_count - 1; ++i) {
        if (samples[i].at_s < opt.warmup || samples[i].heap < 0) continue;
        const double t = (double)samples[i].at_s, h = (double)samples[i].heap;
        n += 1;
        st += t;
        sh += h;
        stt += t * t;
        sth += t * h;
        if (first < 0) first = t;
        last = t;
    }
    *used = (int)n;
    if (n < 2 || n * stt - st * st == 0) return 0;
    const double slope = (n * sth - st * sh) / (n * stt - st * st);
    return (long long)(slope * (last - first));
}

static void print_figures(void) {
    const struct tally *t = &tally;
    const unsigned long done = t->lookups;
    printf("soak: %d s, %d threads, timeout %d ms, zone script slowed by %d ms, slack %d ms\n",
           opt.seconds, opt.threads, opt.timeout_ms, opt.zone_ms, opt.slack_ms);
    printf(
        "lookups done %lu (through the file %lu, the non-blocking lookup %lu, explicit server %lu, "
        "the pair %lu, closed server %lu; names that don't exist %lu)\n",
        done, t->by_mode[kViaFile], t->by_mode[kNonBlocking], t->by_mode[kExplicit],
        t->by_mode[kPair], t->by_mode[kClosedServer], t->nonexistent);
    printf(
        "answered %lu (%lu by a primary, %lu by a secondary; %lu empty, %lu a part of the "
        "set from a cut reply)\n",
        t->answered, t->from_primary, t->from_secondary, t->empty, t->partial);
    printf("failed %lu, by cause:\n", t->failed);
    for (int i = 0; i < t->cause_count; ++i)
        printf("  h_errno %-15s errno %-12s %lu%s\n", h_errno_name(t->causes[i].h_err),
               t->causes[i].err ? errno_name(t->causes[i].err) : "0", t->causes[i].count,
               t->causes[i].fits ? "" : "  (does not fit)");
    printf("wrong %lu\n", t->wrong);
    printf(
        "latency ms: p50 %lld, p99 %lld, max %lld; bound %d (through the file, %d in a slow "
        "period), %d (one server), each plus what it waited for the CPU; over the bound %lu, timed "
        "out too soon %lu\n",
        percentile(done, 50), percentile(done, 99), latency_max, 2 * opt.timeout_ms + opt.slack_ms,
        2 * opt.timeout_ms + opt.zone_ms + opt.slack_ms, opt.timeout_ms + opt.slack_ms,
        t->over_bound, t->under_bound);
    printf(
        "waits for the CPU: a lookup's thread on a run queue most %lld ms (%s), a zone shell "
        "beyond the quickest most %d ms; the lag thread's late wakes most %d ms; the closest a "
        "lookup came to its bound %lld ms\n",
        queued_max_ms,
        run_delay_known ? "the kernel's count" : "not counted here: the lag thread's, per wait",
        shell_max_ms, __atomic_load_n(&lag_max_ms, __ATOMIC_RELAXED), done > 0 ? closest_ms : 0);
    printf(
        "faults in this process: SIGALRM %ld, SIGCHLD %ld, threads cancelled %lu (%lu "
        "mid-lookup, %lu pending as a lookup's first call began; %lu acted in the caller's own "
        "poll) of %lu started, file rewrites %lu (%lu with a closed primary), zone script slow "
        "%lu s\n",
        (long)alarms, (long)chlds, cancels + cancels_pending_at_call, cancels_mid_lookup,
        cancels_pending_at_call, cancels_in_own_wait, threads_started, file_rewrites,
        file_closed_rewrites, zone_slow_periods);
    const struct sample *first = NULL, *mid = NULL, *last = &samples[sample_count - 1];
    for (int i = 0; i < sample_count; ++i) {
        if (first == NULL && samples[i].at_s >= opt.warmup) first = &samples[i];
        if (mid == NULL && samples[i].at_s >= opt.seconds / 2) mid = &samples[i];
    }
    if (first == NULL) first = last;
    if (mid == NULL) mid = last;
    printf("resources (before, after warm-up, middle, end; %d samples):\n", sample_count);
    printf("  descriptors %ld, %ld, %ld, %ld\n", samples[0].fds, first->fds, mid->fds, last->fds);
    printf("  children    %ld, %ld, %ld, %ld\n", samples[0].children, first->children,
           mid->children, last->children);
    int used = 0;
    const long long growth = heap_growth(&used);
    printf("  heap bytes  %lld, %lld, %lld, %lld (%s); trend over %d samples: %+lld\n",
           samples[0].heap, first->heap, mid->heap, last->heap,
#ifdef SOAK_HAVE_MALLINFO2
           "mallinfo2",
#else
           "resident set",
#endif
           used, growth);
}

/* --- the watchdog ------------------------------------------------------------
 * A lookup that never returns would hold the run until ctest's timeout with
 * nothing said: one outstanding a second past the longest bound ends the
 * run at once, with what was seen so far. */
static void *watch_lookups(void *arg) {
    (void)arg;
    const long long longest = 2LL * opt.timeout_ms + opt.zone_ms + opt.slack_ms, margin = 1000;
    for (;;) {
        const struct timespec nap = {0, 100000000};
        nanosleep(&nap, NULL);
        const long long now = now_ms();
        for (int i = 0; i < opt.threads; ++i) {
            const long long start = __atomic_load_n(&workers[i].lookup_start, __ATOMIC_ACQUIRE);
            if (start == 0 || now - start <= longest + margin) continue;
            const long from = __atomic_load_n(&workers[i].shells_from, __ATOMIC_RELAXED);
            const long long allowed = longest + 3LL * lag_during(start, now) +
                                      shell_excess_since(from, opt.zone_ms) + margin;
            if (now - start <= allowed) continue;
            pthread_mutex_lock(&tally_lock);
            printf(
                "FAIL - a lookup outstanding for %lld ms, past its bound and %lld ms: %s "
                "(worker %d)\n",
                now - start, margin, workers[i].name, i);
            opt.seconds = (int)((now - run_began_ms) / 1000);
            print_figures();
            fflush(stdout);
            _exit(1);
        }
    }
    return NULL;
}

static int parse(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (v == NULL) return 0;
        if (strcmp(argv[i], "--threads") == 0)
            opt.threads = atoi(v);
        else if (strcmp(argv[i], "--seconds") == 0)
            opt.seconds = atoi(v);
        else if (strcmp(argv[i], "--timeout-ms") == 0)
            opt.timeout_ms = atoi(v);
        else if (strcmp(argv[i], "--zone-ms") == 0)
            opt.zone_ms = atoi(v);
        else if (strcmp(argv[i], "--slack-ms") == 0)
            opt.slack_ms = atoi(v);
        else if (strcmp(argv[i], "--warmup") == 0)
            opt.warmup = atoi(v);
        else if (strcmp(argv[i], "--sample-every") == 0)
            opt.sample_every = atoi(v);
        else if (strcmp(argv[i], "--record-fd") == 0)
            opt.record_fd = atoi(v);
        else if (strcmp(argv[i], "--seed") == 0)
            opt.seed = strtoull(v, NULL, 10);
        else if (strcmp(argv[i], "--cancel-percent") == 0)
            opt.cancel_percent = atoi(v);
        else if (strcmp(argv[i], "--heap-slack-kib") == 0)
            opt.heap_slack_kib = atol(v);
        else if (strcmp(argv[i], "--faults") == 0) {
            if (!parse_faults(v, &opt.faults)) return 0;
        } else
            return 0;
        ++i;
    }
    return opt.threads >= 1 && opt.threads <= kMaxThreads && opt.seconds >= 1 &&
           opt.timeout_ms > 0 && opt.zone_ms >= 0 && opt.zone_ms < 10000 && opt.slack_ms >= 0 &&
           opt.warmup >= 0 && opt.warmup < opt.seconds && opt.sample_every >= 1 &&
           opt.cancel_percent >= 0 && opt.cancel_percent <= 100;
}

static int usage(void) {
    fputs(
        "usage: soak_driver [--threads N] [--seconds T] [--timeout-ms MS] [--zone-ms MS]\n"
        "         [--slack-ms MS] [--warmup S] [--sample-every S] [--seed N]\n"
        "         [--cancel-percent P] [--faults KIND,...] [--heap-slack-kib K] [--record-fd FD]\n"
        "       soak_driver --judge-paths RECORDS EVENTS... [--timeout-ms MS]\n",
        stderr);
    return 2;
}

int main(int argc, char **argv) {
    if (argc > 2 && strcmp(argv[1], "--judge-paths") == 0) {
        int timeout_ms = opt.timeout_ms, files = argc - 3;
        if (files > 2 && strcmp(argv[argc - 2], "--timeout-ms") == 0) {
            timeout_ms = atoi(argv[argc - 1]);
            files -= 2;
        }
        if (files != kPathServers || timeout_ms <= 0) return usage();
        return judge_paths(argv[2], (const char *const *)argv + 3, timeout_ms);
    }
    if (!parse(argc, argv)) return usage();
#ifndef SOAK_HAVE_MALLINFO2
    /* The resident set moves by whole pages, and by what the C library
     * gives back or keeps: only a coarse leak shows there. */
    opt.heap_slack_kib *= 32;
#endif
    unsigned long long rng = opt.seed * 0xbf58476d1ce4e5b9ULL + 7;

    /* Signals go to the workers, which unblock them: the main thread's own
     * waits are not what is being tested. */
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGALRM, &sa, NULL);
    sigaction(SIGCHLD, &sa, NULL);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGALRM);
    sigaddset(&sigs, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &sigs, NULL);

    run_delay_known = run_delay_counted();
    if (!rewrite_file(&rng) || !set_zone_slow(0) || !shell_reports_reset()) {
        perror("soak_driver: the router's files");
        return 1;
    }
    take_sample(0);
    run_began_ms = now_ms();
    pthread_t lag_thread, watchdog;
    if (pthread_create(&lag_thread, NULL, watch_lag, NULL) != 0 ||
        pthread_create(&watchdog, NULL, watch_lookups, NULL) != 0) {
        fputs("soak_driver: cannot start a thread\n", stderr);
        return 1;
    }
    for (int i = 0; i < opt.threads; ++i)
        if (!start_worker(i, opt.seed)) {
            fputs("soak_driver: cannot start a thread\n", stderr);
            return 1;
        }
    const struct itimerval every_10ms = {{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every_10ms, NULL);

    const long long begin = now_ms();
    long next_sample_s = opt.warmup;
    for (long tick = 1;; ++tick) {
        const long long wake = begin + tick * 100;
        for (long long left; (left = wake - now_ms()) > 0;) {
            const struct timespec nap = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
            nanosleep(&nap, NULL);
        }
        const long at_s = tick / 10;
        if (at_s >= opt.seconds) break;
        if (tick % 50 == 0 && !rewrite_file(&rng)) perror("soak_driver: rewrite");
        if (tick % 10 == 0 && !set_zone_slow(draw(&rng, 5) == 0)) perror("soak_driver: zone");
        if (tick % 10 == 0 && at_s == next_sample_s) {
            sample_quiet(at_s);
            next_sample_s += opt.sample_every;
        }
        for (int i = 0; i < opt.threads; ++i) {
            struct worker *w = &workers[i];
            if (__atomic_load_n(&w->cancelled, __ATOMIC_ACQUIRE) &&
                __atomic_load_n(&w->exited, __ATOMIC_ACQUIRE)) {
                pthread_join(w->thread, NULL);
                if (!start_worker(i, opt.seed + (unsigned long long)tick)) {
                    fputs("soak_driver: cannot start a thread\n", stderr);
                    return 1;
                }
            }
        }
        if ((int)draw(&rng, 100) < opt.cancel_percent) {
            struct worker *w = &workers[draw(&rng, (unsigned)opt.threads)];
            if (!__atomic_exchange_n(&w->cancelled, 1, __ATOMIC_ACQ_REL)) {
                ++cancels;
                if (w->in_lookup) ++cancels_mid_lookup;
                pthread_cancel(w->thread);
            }
        }
    }

    const struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    pthread_mutex_lock(&gate);
    stopping = 1;
    pthread_cond_broadcast(&gate_open);
    pthread_mutex_unlock(&gate);
    for (int i = 0; i < opt.threads; ++i) pthread_join(workers[i].thread, NULL);
    /* And the lag thread's zone script, if one is under way. */
    pthread_mutex_lock(&gate);
    gate_closed = 1;
    while (active > 0) pthread_cond_wait(&gate_idle, &gate);
    pthread_mutex_unlock(&gate);
    set_zone_slow(0);
    take_sample(opt.seconds);

    print_figures();
    char detail[256];
    const struct tally *t = &tally;
    snprintf(detail, sizeof detail, "%lu, %lu through the pair, %lu the non-blocking lookup",
             t->lookups, t->by_mode[kPair], t->by_mode[kNonBlocking]);
    check(
        t->lookups > 0 && t->answered > 0 && t->by_mode[kPair] > 0 && t->by_mode[kNonBlocking] > 0,
        "lookups were made and answered", detail);
    for (int i = 0; i < t->report_count; ++i) puts(t->reports[i]);
    snprintf(detail, sizeof detail, "%lu", t->wrong);
    check(t->wrong == 0, "no wrong address set accepted", detail);
    snprintf(detail, sizeof detail, "%lu", t->unfit);
    check(t->unfit == 0, "every failure's cause fits the faults in force", detail);
    snprintf(detail, sizeof detail, "%lu over, max %lld ms", t->over_bound, latency_max);
    check(t->over_bound == 0, "no lookup over its bound", detail);
    snprintf(detail, sizeof detail, "%lu", t->under_bound);
    check(t->under_bound == 0, "every timeout took at least the timeout", detail);
    snprintf(detail, sizeof detail, "%lu", cancels_inside_call);
    check(cancels_inside_call == 0, "no cancel acted inside a lookup", detail);
    check(resources_flat("descriptors", 0, 0, detail, sizeof detail), "descriptors flat", detail);
    check(resources_flat("children", 1, 0, detail, sizeof detail), "no child left behind", detail);
    int used = 0;
    const long long growth = heap_growth(&used);
    snprintf(detail, sizeof detail, "%+lld bytes by the trend of %d samples, %ld KiB allowed",
             growth, used, opt.heap_slack_kib);
    check(used >= 2 && growth <= opt.heap_slack_kib * 1024, "heap flat", detail);
    unlink(kFileScratch);
    unlink(kShellReports);
    return failed_checks == 0 ? 0 : 1;
}
