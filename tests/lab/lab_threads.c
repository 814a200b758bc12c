/* lab_threads: many lookups through several devices at once, each of which
 * must get its own uplink's answer.
 *
 *   lab_threads --threads N --rounds R [-s ADDR] [-t MS] HOST DEV=A.B.C.D...
 *
 * N threads start together; each makes R lookups of HOST, through the given
 * devices in turn (thread i starts at the i-th, modulo their count). With -s,
 * every other lookup asks ADDR explicitly; the rest go through the zone
 * script and the name-server file. A lookup passes when its entry holds
 * exactly the address paired with its device. Prints "ok K lookups" or the
 * failures; exit 0 when all passed, 1 otherwise, 2 for bad usage.
 *
 * Plain C, so that it builds against any libc the library is built for
 * (musl among them) with no C++ runtime. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <getopt.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxUplinks = 16, kMaxThreads = 256 };

struct uplink {
    char device[64];
    const char *address;
};

static struct {
    int threads;
    int rounds;
    const char *server;
    int timeout_ms;
    const char *host;
    struct uplink uplinks[kMaxUplinks];
    int uplink_count;
} plan;

static pthread_barrier_t start;
static pthread_mutex_t report = PTHREAD_MUTEX_INITIALIZER;
static int failures;

/* Writes what the entry held into `got`; true when that is exactly `expected`. */
static int holds_exactly(const struct hostent *entry, const char *expected, char *got,
                         size_t size) {
    got[0] = '\0';
    if (entry == NULL) {
        snprintf(got, size, "no result");
        return 0;
    }
    size_t used = 0;
    for (char **addr = entry->h_addr_list; *addr != NULL && used < size; ++addr) {
        char text[INET_ADDRSTRLEN];
        int n = snprintf(got + used, size - used, "%s%s", used != 0 ? " " : "",
                         inet_ntop(AF_INET, *addr, text, sizeof text));
        if (n < 0) break;
        used += (size_t)n;
    }
    if (strcmp(got, expected) == 0) return 1;
    if (got[0] == '\0') snprintf(got, size, "no address");
    return 0;
}

static void *lookups(void *arg) {
    const int t = (int)(long)arg;
    pthread_barrier_wait(&start);
    for (int r = 0; r < plan.rounds; ++r) {
        const struct uplink *up = &plan.uplinks[(t + r) % plan.uplink_count];
        const char *server = plan.server != NULL && r % 2 == 1 ? plan.server : NULL;
        struct hostent *entry = dnsq_gethostbyname(plan.host, up->device, server, plan.timeout_ms);
        const int h_err = h_errno;
        const int err = errno;
        char got[256];
        const int ok = holds_exactly(entry, up->address, got, sizeof got);
        hostent_free(entry);
        if (ok) continue;
        pthread_mutex_lock(&report);
        ++failures;
        printf("thread %d round %d via %s%s: expected %s, got %s (h_errno %d, errno %s)\n", t, r,
               up->device, server != NULL ? " with server" : "", up->address, got, h_err,
               strerror(err));
        pthread_mutex_unlock(&report);
    }
    return NULL;
}

static int parse(int argc, char **argv) {
    static const struct option options[] = {{"threads", required_argument, NULL, 'n'},
                                            {"rounds", required_argument, NULL, 'r'},
                                            {NULL, 0, NULL, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "s:t:", options, NULL)) != -1;) {
        if (opt == 'n')
            plan.threads = atoi(optarg);
        else if (opt == 'r')
            plan.rounds = atoi(optarg);
        else if (opt == 's')
            plan.server = optarg;
        else if (opt == 't')
            plan.timeout_ms = atoi(optarg);
        else
            return 0;
    }
    if (optind + 2 > argc || plan.threads < 1 || plan.threads > kMaxThreads || plan.rounds < 1 ||
        argc - optind - 1 > kMaxUplinks)
        return 0;
    plan.host = argv[optind];
    for (int i = optind + 1; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        struct uplink *up = &plan.uplinks[plan.uplink_count++];
        if (eq == NULL || (size_t)(eq - argv[i]) >= sizeof up->device) return 0;
        memcpy(up->device, argv[i], (size_t)(eq - argv[i]));
        up->device[eq - argv[i]] = '\0';
        up->address = eq + 1;
    }
    return 1;
}

int main(int argc, char **argv) {
    if (!parse(argc, argv)) {
        fputs("usage: lab_threads --threads N --rounds R [-s ADDR] [-t MS] HOST DEV=ADDR...\n",
              stderr);
        return 2;
    }

    pthread_t threads[kMaxThreads];
    pthread_barrier_init(&start, NULL, (unsigned)plan.threads);
    for (int t = 0; t < plan.threads; ++t) {
        if (pthread_create(&threads[t], NULL, lookups, (void *)(long)t) != 0) {
            fprintf(stderr, "lab_threads: cannot start thread %d\n", t);
            return 1;
        }
    }
    for (int t = 0; t < plan.threads; ++t) pthread_join(threads[t], NULL);
    pthread_barrier_destroy(&start);

    if (failures != 0) return 1;
    printf("ok %d lookups\n", plan.threads * plan.rounds);
    return 0;
}
