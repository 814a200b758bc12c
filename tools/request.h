/* What the command line asks of a lookup. */
#ifndef DNSQ_TOOL_REQUEST_H
#define DNSQ_TOOL_REQUEST_H

#include <dnsq.h>

struct lookup_request {
    const char *name;        /* the one name (one-name mode) */
    const char *device;      /* or null */
    const char *server_text; /* -s as typed, or null: the configuration's servers */
    dnsq_addr server;        /* -s read */
    const char *source_text; /* --source as typed, or null */
    dnsq_options options;    /* type, mark, source, flags, timeout and device */
};

/* The wait per server in milliseconds: 0 stands for the library's 10 s. */
int effective_timeout_ms(const struct lookup_request *request);

/* "A" or "AAAA". */
const char *record_type_text(const struct lookup_request *request);

#endif
