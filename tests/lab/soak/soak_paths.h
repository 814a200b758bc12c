/* Each lookup of the soak set against what the fault proxies did on its
 * path: after the run, from the driver's record of its lookups and the
 * proxies' event logs (soak_proxy.c). The names are the workers' own, so
 * that what a proxy saw of a name within a lookup's time was that lookup's. */
#ifndef SOAK_PATHS_H
#define SOAK_PATHS_H

#include <stddef.h>

/* The four servers behind the fault proxies, in this order: uplink 1's
 * primary and secondary, then uplink 2's. */
enum { kPathServers = 4 };

struct path_record {
    long long start_us, end_us; /* CLOCK_MONOTONIC, as the proxies' */
    int mode, uplink, asks_secondary, name, closed;
    char outcome; /* 'a' answered, 'f' failed, 'w' wrong */
    int by_secondary, partial, h_err, err;
    const char *name_text;
};

/* One line for the record; its length, or -1. */
int format_path_record(const struct path_record *r, char *line, size_t size);

/* Judges every recorded lookup against the events of the four servers'
 * proxies; prints the figures and "ok"/"FAIL" lines. 0 when all passed. */
int judge_paths(const char *records, const char *const events[kPathServers], int timeout_ms);

#endif
