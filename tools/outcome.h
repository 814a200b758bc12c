/* What came of a lookup or of one of its steps, and all that the command
 * says about each: its token for scripts, its exit status, the words of
 * its message and of -v's line. One table (outcome.c) holds them. */
#ifndef DNSQ_TOOL_OUTCOME_H
#define DNSQ_TOOL_OUTCOME_H

#include <dnsq.h> /* h_errno's values, NETDB_INTERNAL also where the libc lacks it */

enum outcome {
    /* The server answered. */
    OUTCOME_NOERROR,     /* with addresses */
    OUTCOME_NODATA,      /* without an address of the type asked */
    OUTCOME_NXDOMAIN,    /* RCODE 3 */
    OUTCOME_SERVFAIL,    /* RCODE 2 */
    OUTCOME_NO_RECOVERY, /* another RCODE: REFUSED, FORMERR, NOTIMP, ... */
    /* No answer came. */
    OUTCOME_TIMEOUT,
    OUTCOME_CONNREFUSED,  /* ICMP port unreachable */
    OUTCOME_UNREACHABLE,  /* ICMP host or network unreachable */
    OUTCOME_SOCKET_ERROR, /* another error the socket reported */
    OUTCOME_TRUNCATED,    /* a reply cut short (TC) with no address in it */
    /* The query was not sent. */
    OUTCOME_NO_SUCH_DEVICE,
    OUTCOME_NOT_PERMITTED,      /* binding to the device */
    OUTCOME_MARK_NOT_PERMITTED, /* setting the firewall mark */
    OUTCOME_SOURCE_NOT_LOCAL,   /* the source address is not this host's */
    OUTCOME_CONNECT_DENIED,     /* EACCES: a broadcast server, or a route forbids it */
    OUTCOME_NO_MEMORY,
    OUTCOME_NOT_SENT,        /* another local system call failed */
    OUTCOME_REFUSED_REQUEST, /* the library refused what it was given */
    /* The configuration gave no server to ask. */
    OUTCOME_NO_SHELL,           /* the zone script's shell is missing */
    OUTCOME_ZONE_SCRIPT_FAILED, /* or could not be started */
    OUTCOME_ZONE_SCRIPT_DIED,   /* it failed before it answered */
    OUTCOME_NO_INTERFACE,       /* the script gave no interface for the device */
    OUTCOME_NO_ZONE_SCRIPT,     /* nor could it: there is none */
    OUTCOME_NO_FILE,
    OUTCOME_FILE_REFUSED,
    OUTCOME_NO_SECTION,
    OUTCOME_FILE_ERROR,
    OUTCOME_NO_SERVER,     /* the section names no server */
    OUTCOME_NO_SCOPE,      /* a link-local server without a scope, and no device */
    OUTCOME_SOURCE_FAMILY, /* a server of a family other than the source's */
    /* The library said nothing that this command knows. */
    OUTCOME_UNKNOWN,
    OUTCOME_COUNT
};

/* What the command says about an outcome. The words are templates, which
 * report.c fills in: %N the name, %S the server, %W " at SERVER" and
 * " through DEVICE" when there is one, %V the latter alone, %D the device,
 * %T the timeout, %E the errno's text, %U the unreachable's words, %Y the
 * record type, %M the mark, %R the source, %I the section ("interface X",
 * "the first section"), %J the section looked for ("interface X", "any
 * interface"), %H the hint for a lookup, %C the addresses' count. */
struct outcome_row {
    const char *token;  /* in -j's objects and on -v's lines */
    int status;         /* the exit status it gives */
    const char *reason; /* the message, after "dnsq: "; null for NOERROR */
    const char *detail; /* after the token on -v's line */
};

const struct outcome_row *outcome_row(enum outcome outcome);

/* What the request asked besides the name, where an errno alone can't
 * tell which of its options failed. */
struct asked {
    int mark, source;
};

/* The outcome of one query, from the h_errno and errno that the library
 * gave for it (a step's, or the lookup's), 0 or NO_DATA for an answer. */
enum outcome query_outcome(int h_err, int err, const struct asked *asked);

/* The outcome of a name-server file read that failed with `err`. */
enum outcome file_outcome(int err);

#endif
