/* What the command prints about a lookup: the addresses, the one-line
 * message that says why there is none, -v's lines and the JSON objects. */
#ifndef DNSQ_TOOL_REPORT_H
#define DNSQ_TOOL_REPORT_H

#include <stddef.h>
#include <stdio.h>

#include "configuration.h"
#include "lookup_result.h"

/* A lookup as a report sees it: what was asked, the servers, what came of it. */
struct told {
    const struct lookup_request *request;
    const char *name; /* the name looked up (null for --servers) */
    const struct configuration *config;
    const struct lookup_result *result; /* null for the configuration alone */
};

/* Each address of the entry on a line of its own, after `name` and a space
 * when it is not null. */
void print_addresses(FILE *out, const struct hostent *entry, const char *name);

/* "dnsq: " and the reason on a line, unless the outcome is NOERROR. */
void print_reason(FILE *out, const struct told *told);

/* "dnsq: NAME: not a host name (WHY)" for the `length` bytes of a name
 * that can't be sent. */
void print_refused_name(FILE *out, const char *name, size_t length, const char *why);

/* -v's lines: the interface and the servers read; a query, as
 * ";; [NAME: ]query SERVER through DEV: OUTCOME (detail), MS ms". */
void tell_configuration(FILE *out, const struct told *told);
void tell_step(FILE *out, const struct told *told, const struct query_step *step, int name_it);

/* The lookup as one JSON object on a line. */
void print_json(FILE *out, const struct told *told);

/* What --servers shows, as one JSON object on a line. */
void print_servers_json(FILE *out, const struct told *told);

#endif
