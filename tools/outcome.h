/* What came of a lookup or of one of its steps, read from the library's
 * h_errno and errno, as a token for scripts and an exit status. */
#ifndef DNSQ_TOOL_OUTCOME_H
#define DNSQ_TOOL_OUTCOME_H

#include <dnsq.h> /* h_errno's values, NETDB_INTERNAL also where the libc lacks it */
#include <netinet/in.h>

enum outcome {
    /* The server answered. */
    OUTCOME_NOERROR,     /* with A records */
    OUTCOME_NODATA,      /* without an A record */
    OUTCOME_NXDOMAIN,    /* RCODE 3 */
    OUTCOME_SERVFAIL,    /* RCODE 2 */
    OUTCOME_NO_RECOVERY, /* another RCODE: REFUSED, FORMERR, NOTIMP, ... */
    /* No answer came. */
    OUTCOME_TIMEOUT,
    OUTCOME_CONNREFUSED, /* ICMP port unreachable */
    OUTCOME_UNREACHABLE, /* ICMP host or network unreachable, or another error */
    OUTCOME_TRUNCATED,   /* a reply cut short (TC) with no address in it */
    /* The query was not sent. */
    OUTCOME_NO_SUCH_DEVICE,
    OUTCOME_NOT_PERMITTED,  /* binding to the device */
    OUTCOME_CONNECT_DENIED, /* EACCES: a broadcast server, or a route forbids it */
    OUTCOME_NO_MEMORY,
    OUTCOME_NO_SERVER,       /* the file's section names no server */
    OUTCOME_NOT_SENT,        /* another local system call failed */
    OUTCOME_REFUSED_REQUEST, /* the library refused what it was given */
    /* The configuration gave no server to ask. */
    OUTCOME_ZONE_SCRIPT_FAILED, /* its shell could not be started */
    OUTCOME_NO_INTERFACE,       /* it gave no interface for the device */
    OUTCOME_NO_ZONE_SCRIPT,     /* nor could it: there is none */
    OUTCOME_NO_FILE,
    OUTCOME_FILE_REFUSED,
    OUTCOME_NO_SECTION,
    OUTCOME_FILE_ERROR,
    /* EACCES from dnsq_gethostbyname's servers, which doesn't tell whether
     * the file was refused or connecting to its server was. */
    OUTCOME_DENIED,
    /* The library said nothing that this command knows. */
    OUTCOME_UNKNOWN
};

/* The outcome of one transaction, from its result and the h_errno and errno
 * read right after it; `server` 0 when the lookup alone knows which. */
enum outcome query_outcome(const struct hostent *entry, int h_err, int err, in_addr_t server);

/* The outcome of a name-server file read that failed with `err`. */
enum outcome file_outcome(int err);

/* The token, such as "NXDOMAIN", for JSON and -v. */
const char *outcome_name(enum outcome outcome);

/* 0: an address; 1: the DNS answered and the name has no address; 2: the
 * request can't be sent as given; 3: no answer could be had. */
int outcome_status(enum outcome outcome);

#endif
