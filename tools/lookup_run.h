/* One lookup as the command makes it, and what it learned on the way: the
 * interface, the servers, each query. */
#ifndef DNSQ_TOOL_LOOKUP_RUN_H
#define DNSQ_TOOL_LOOKUP_RUN_H

#include <dnsq.h>
#include <stdio.h>

#include "outcome.h"

struct lookup_request {
    const char *name;
    const char *device; /* or null */
    const char *server; /* dotted-quad text, or null: the file's servers */
    int timeout_ms;     /* per server; 0: the library's 10 s */
};

struct query_step {
    in_addr_t server;
    enum outcome outcome;
    int err;
    long ms;
};

struct lookup_result {
    int zone_asked; /* the zone script gave ifname */
    char ifname[DNSQ_NAME_FIELD_SIZE];
    int file_read; /* the file gave primary and secondary */
    in_addr_t primary, secondary;
    struct query_step steps[2]; /* only those of lookup_in_steps */
    int step_count;
    struct hostent *entry; /* the caller releases it */
    enum outcome outcome;  /* the lookup's */
    int err;               /* errno behind it, 0 if none */
    in_addr_t server;      /* whose answer stands; 0: not known, or none asked */
    long ms;               /* the whole lookup (lookup_in_steps) */
};

/* The zone script and the file, as dnsq_gethostbyname reads them, into
 * `result`. Returns OUTCOME_NOERROR when they gave servers to ask, or why
 * they did not, with its errno in `err`. */
enum outcome read_configuration(const struct lookup_request *request, struct lookup_result *result,
                                int *err);

/* The lookup through dnsq_gethostbyname. Its h_errno and errno tell what
 * failed, but not at which server: `server` is known only when the request
 * gave it, and the interface not at all. */
void lookup_at_once(const struct lookup_request *request, struct lookup_result *result);

/* The same lookup, made step by step from the exported building blocks, in
 * dnsq_gethostbyname's order; each step is told on `verbose` as it happens
 * when that is not null. */
void lookup_in_steps(const struct lookup_request *request, struct lookup_result *result,
                     FILE *verbose);

/* A query made to `server` for the lookup, from what it gave and the h_errno
 * and errno read right after; it becomes the lookup's outcome. */
const struct query_step *record_step(struct lookup_result *result, in_addr_t server,
                                     const struct hostent *entry, int h_err, int err, long ms);

/* -v's lines: the interface and the servers read; a query, as
 * ";; [NAME: ]query SERVER through DEV: " and then its outcome and time. */
void tell_configuration(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result);
void tell_query_start(FILE *out, const struct lookup_request *request, in_addr_t server,
                      int name_it);
void tell_query_outcome(FILE *out, const struct query_step *step, int timeout_ms,
                        const struct hostent *entry);

/* The effective wait per server in milliseconds. */
int effective_timeout_ms(int timeout_ms);

#endif
