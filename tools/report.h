/* What the command prints about a lookup: the addresses, the one-line
 * message that says why there is none, and the JSON object. */
#ifndef DNSQ_TOOL_REPORT_H
#define DNSQ_TOOL_REPORT_H

#include <stdio.h>

#include "lookup_run.h"

/* The words for what ended a query, in the message and in -v's line. */
#define TRUNCATION "answer too large for UDP (cut short, without an address)"
#define CONNECT_DENIAL "a broadcast address, or a route forbids it"

/* Whether `err` is the host or network unreachable that an ICMP error (or
 * the kernel, for a neighbour that never answers) gave, and its words:
 * "host unreachable", or another error's text. */
int is_icmp_unreachable(int err);
const char *unreachable_text(int err);

/* Each address of the entry on a line of its own. */
void print_addresses(FILE *out, const struct hostent *entry);

/* The reason there is no address, as "NAME: ..." or "FILE: ...", on one
 * line without the "dnsq: " and the newline; nothing for NOERROR. */
void write_reason(FILE *out, const struct lookup_request *request,
                  const struct lookup_result *result);

/* "dnsq: " and the reason on a line, unless the outcome is NOERROR. */
void print_reason(FILE *out, const struct lookup_request *request,
                  const struct lookup_result *result);

/* "dnsq: NAME: not a host name (WHY)" for the `length` bytes of a name
 * that can't be sent. */
void print_refused_name(FILE *out, const char *name, size_t length, const char *why);

/* What --servers shows, as one JSON object on a line. */
void print_servers_json(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result);

/* The lookup as one JSON object on a line. */
void print_json(FILE *out, const struct lookup_request *request,
                const struct lookup_result *result);

#endif
