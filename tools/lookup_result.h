/* What a lookup came to, step by step, as the library's steps told it. */
#ifndef DNSQ_TOOL_LOOKUP_RESULT_H
#define DNSQ_TOOL_LOOKUP_RESULT_H

#include <dnsq.h>

#include "outcome.h"

/* One query that came to an outcome. */
struct query_step {
    int server; /* 0 the primary, 1 the secondary */
    int edns;   /* the query carried an OPT record */
    enum outcome outcome;
    int err; /* errno behind it, 0 if none */
    long ms; /* from the step before it (or the start) to this one */
};

struct lookup_result {
    struct query_step steps[DNSQ_MAX_STEPS];
    int step_count;
    struct hostent *entry; /* the answer's; the caller releases it */
    enum outcome outcome;  /* the lookup's: its last step's, or the configuration's */
    int err;
    long ms; /* the whole lookup, the configuration's reading included */
};

#endif
