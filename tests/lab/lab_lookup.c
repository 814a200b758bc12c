/* lab_lookup: one lookup through the public header, made the way a program
 * on the router makes it, and what came of it.
 *
 *   lab_lookup [-d DEV] [-s ADDR] [-t MS] HOST
 *
 * Prints "found A.B.C.D ..." (the entry's addresses in its order), "empty"
 * (an entry without address) or "none" (no result), then "ms N", how long
 * the call took, and for no result "why H E": h_errno and errno by name
 * (their numbers differ between targets), or as numbers for the others.
 * Exit 0; 3 when the call left a descriptor open or a child process
 * unwaited for; 2 for bad usage.
 *
 * Plain C, so that it builds against any libc the library is built for
 * (musl among them) with no C++ runtime. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "lab_descriptors.h"
#include "lab_print.h"

static int has_unwaited_child(void) {
    return waitpid(-1, NULL, WNOHANG) != -1 || errno != ECHILD;
}

/* The errno values its lookups end with, by name. */
static const struct named errno_names[] = {
    {ETIMEDOUT, "ETIMEDOUT"},     {ECONNREFUSED, "ECONNREFUSED"}, {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENETUNREACH, "ENETUNREACH"}, {EMSGSIZE, "EMSGSIZE"},         {EINVAL, "EINVAL"},
};

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

int main(int argc, char **argv) {
    const char *device = NULL;
    const char *server = NULL;
    int timeout_ms = 0;
    for (int opt; (opt = getopt(argc, argv, "d:s:t:")) != -1;) {
        if (opt == 'd')
            device = optarg;
        else if (opt == 's')
            server = optarg;
        else if (opt == 't')
            timeout_ms = atoi(optarg);
        else
            return 2;
    }
    if (optind + 1 != argc) {
        fputs("usage: lab_lookup [-d DEV] [-s ADDR] [-t MS] HOST\n", stderr);
        return 2;
    }

    const long descriptors = open_descriptors();
    const long long start = now_ms();
    struct hostent *entry = dnsq_gethostbyname(argv[optind], device, server, timeout_ms);
    const int h_error = h_errno;
    const int sys_error = errno;
    const long long took = now_ms() - start;

    print_entry(entry);
    printf("ms %lld\n", took);
    if (entry == NULL)
        print_why(h_error, sys_error, errno_names, sizeof errno_names / sizeof errno_names[0]);
    hostent_free(entry);

    int status = 0;
    const long after = open_descriptors();
    if (after != descriptors) {
        fprintf(stderr, "lab_lookup: %ld descriptors open before the call, %ld after\n",
                descriptors, after);
        status = 3;
    }
    if (has_unwaited_child()) {
        fputs("lab_lookup: the call left a child process unwaited for\n", stderr);
        status = 3;
    }
    return status;
}
