/*
 * Turns age lines in a shared report file, and the kernel's scheduler figures for one thread, into
 * waiting times. The file is emptied first; its size, taken before a lookup, is the offset from
 * which that lookup's lines are later read. The smallest plain age found goes into an atomic
 * shared by all threads, which only ever falls and is the baseline for each excess.
 */
#include "soak_waits.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char kShellReports[] = "/tmp/soak-shell-ages";

/* The quickest shell's age so far, in hundredths; -1 before the first. */
static int quickest_cs = -1;

int shell_reports_reset(void) {
    const int fd = open(kShellReports, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    /* The shells run as root too, but the mode is the driver's to give. */
    const int ok = fchmod(fd, 0666) == 0;
    return close(fd) == 0 && ok;
}

long shell_reports_end(void) {
    struct stat st;
    return stat(kShellReports, &st) == 0 ? (long)st.st_size : 0;
}

int shell_excess_since(long since, int zone_ms) {
    const int fd = open(kShellReports, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int most_plain = -1, most_slept = -1, least_plain = -1;
    char buf[4096];
    size_t have = 0;
    long at = since;
    for (;;) {
        const ssize_t got = pread(fd, buf + have, sizeof buf - 1 - have, at);
        if (got <= 0) break;
        at += got;
        have += (size_t)got;
        buf[have] = '\0';
        char *line = buf, *nl;
        while ((nl = strchr(line, '\n')) != NULL) {
            *nl = '\0';
            char *rest;
            const long age = strtol(line, &rest, 10);
            /* No digits at all leaves rest at line. The upper bound keeps the later conversion to
               milliseconds within an int. */
            if (rest != line && age >= 0 && age < 100000) {
                if (strstr(rest, "slept") != NULL) {
                    if (age > most_slept) most_slept = (int)age;
                } else {
                    if (age > most_plain) most_plain = (int)age;
                    if (least_plain < 0 || age < least_plain) least_plain = (int)age;
                }
            }
            line = nl + 1;
        }
        /* A line still being written stays for the next read. */
        have = strlen(line);
        memmove(buf, line, have);
        /* A full buffer without a newline is dropped, or the next pread would ask for 0 bytes and
           look like the end of the file. */
        if (have == sizeof buf - 1) have = 0;
    }
    close(fd);
    /* A failed exchange reloads q, so the loop ends once another thread has stored an age as
       small. */
    for (int q = __atomic_load_n(&quickest_cs, __ATOMIC_RELAXED);
         least_plain >= 0 && (q < 0 || least_plain < q);)
        if (__atomic_compare_exchange_n(&quickest_cs, &q, least_plain, 0, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            break;
    const int q = __atomic_load_n(&quickest_cs, __ATOMIC_RELAXED);
    if (q < 0) return 0;
    int excess = 0;
    /* With a quickest age of 12, a plain 15 gives 30 ms; a slept 165 with zone_ms 1500 gives 1530
       - 1500, also 30. */
    if (most_plain >= 0 && (most_plain - q) * 10 > excess) excess = (most_plain - q) * 10;
    if (most_slept >= 0 && (most_slept - q) * 10 - zone_ms > excess)
        excess = (most_slept - q) * 10 - zone_ms;
    return excess;
}

long long thread_run_delay_us(void) {
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    /* run time, run queue time (both ns), times scheduled */
    unsigned long long ran, waited, scheduled;
    /* A thread reading its own figures has been scheduled, so a zero here means nothing is
       counted. */
    if (sscanf(text, "%llu %llu %llu", &ran, &waited, &scheduled) != 3 || scheduled == 0) return -1;
    return (long long)(waited / 1000);
}

int run_delay_counted(void) {
    return thread_run_delay_us() >= 0;
}
