/*
 * Sorts the error codes of a query or of a file read into outcomes, and holds the one table that
 * gives each outcome its token, exit status and words. A query is sorted by h_errno first; errno
 * is consulted only where h_errno leaves the cause open, and the request's options only where
 * errno does too. The resulting outcome is then the index into the table, whose templates the
 * reporting code fills in.
 */
#include "outcome.h"

#include <errno.h>
#include <stddef.h>

/* The rules of dnsq_get_server, which the library applies on the whole way. */
#define FILE_REFUSAL                                                                 \
    "refused (it must be a regular file; it, each link to it and each directory on " \
    "the way must be root's or yours, and only a sticky directory may be writable by others)"
/* A macro, so that the message and the -v line share the same words by string concatenation. */
#define TRUNCATION "answer too large for UDP (cut short, without an address)"
#define CONNECT_DENIAL "a broadcast address, or a route forbids it"

/* The rows are placed by enum value, so their order here is free. A new outcome needs a row:
   without one it would get a null token and status 0, the status of success. Status 1 is for a
   server's answer without an address, 2 for a request that can't be sent as given, 3 for the other
   failures. Several outcomes may share a token while their messages differ, as the three
   ZONE_SCRIPT_FAILED rows do; scripts that read the token can't tell those apart. */
static const struct outcome_row rows[OUTCOME_COUNT] = {
    [OUTCOME_NOERROR] = {"NOERROR", 0, NULL, ", %C"},
    [OUTCOME_NODATA] = {"NODATA", 1, "%N: no address (NODATA: no %Y record)%W", " (no %Y record)"},
    [OUTCOME_NXDOMAIN] = {"NXDOMAIN", 1, "%N: not found (NXDOMAIN)%W", ""},
    [OUTCOME_SERVFAIL] = {"SERVFAIL", 3, "%N: server failure (SERVFAIL)%W", ""},
    [OUTCOME_NO_RECOVERY] = {"NO_RECOVERY", 3,
                             "%N: query refused or not understood (REFUSED, FORMERR or NOTIMP)%W",
                             " (REFUSED, FORMERR, NOTIMP or another error RCODE)"},
    [OUTCOME_TIMEOUT] = {"TIMEOUT", 3, "%N: no reply from %S%V within %T ms",
                         " (no reply within %T ms)"},
    [OUTCOME_CONNREFUSED] = {"CONNREFUSED", 3, "%N: connection refused (ICMP port unreachable)%W",
                             " (ICMP port unreachable)"},
    [OUTCOME_UNREACHABLE] = {"UNREACHABLE", 3, "%N: %U (ICMP)%W", " (ICMP %U)"},
    [OUTCOME_SOCKET_ERROR] = {"UNREACHABLE", 3, "%N: no answer (%E)%W", " (%E)"},
    [OUTCOME_TRUNCATED] = {"TRUNCATED", 3, "%N: " TRUNCATION "%W", " (" TRUNCATION ")"},
    [OUTCOME_NO_SUCH_DEVICE] = {"NO_SUCH_DEVICE", 3, "%D: no such device", " (not sent: %E)"},
    [OUTCOME_NOT_PERMITTED] =
        {"NOT_PERMITTED", 3,
         "%D: binding to the device not allowed (before Linux 5.7 it needs CAP_NET_RAW)",
         " (not sent: %E)"},
    [OUTCOME_MARK_NOT_PERMITTED] = {"MARK_NOT_PERMITTED", 3,
                                    "%N: setting the firewall mark needs CAP_NET_ADMIN (mark %M)",
                                    " (not sent: setting the firewall mark needs CAP_NET_ADMIN)"},
    [OUTCOME_SOURCE_NOT_LOCAL] = {"SOURCE_NOT_LOCAL", 3,
                                  "%N: query not sent (source %R is not an address of this "
                                  "host)%W",
                                  " (not sent: source %R is not an address of this host)"},
    [OUTCOME_CONNECT_DENIED] = {"CONNECT_DENIED", 3,
                                "%N: query not sent (Permission denied: " CONNECT_DENIAL ")%W",
                                " (not sent: " CONNECT_DENIAL ")"},
    [OUTCOME_NO_MEMORY] = {"NO_MEMORY", 3, "%N: out of memory", " (not sent: %E)"},
    [OUTCOME_NOT_SENT] = {"NOT_SENT", 3, "%N: query not sent (%E)%W", " (not sent: %E)"},
    [OUTCOME_REFUSED_REQUEST] = {"REFUSED_REQUEST", 2, "%N: query not sent (%E)%W",
                                 " (not sent: %E)"},
    [OUTCOME_NO_SHELL] = {"ZONE_SCRIPT_FAILED", 3,
                          DNSQ_ZONE_SCRIPT ": could not start its shell: no " DNSQ_ZONE_SHELL, ""},
    [OUTCOME_ZONE_SCRIPT_FAILED] = {"ZONE_SCRIPT_FAILED", 3,
                                    DNSQ_ZONE_SCRIPT ": could not start its shell (%E)", ""},
    [OUTCOME_ZONE_SCRIPT_DIED] = {"ZONE_SCRIPT_FAILED", 3,
                                  DNSQ_ZONE_SCRIPT ": failed before it answered (its shell was "
                                                   "killed, or ended on an error of its own)",
                                  ""},
    [OUTCOME_NO_INTERFACE] = {"NO_INTERFACE", 3,
                              "%D: no interface for this device (the zone script gave none)", ""},
    [OUTCOME_NO_ZONE_SCRIPT] = {"NO_ZONE_SCRIPT", 3, "no zone script at " DNSQ_ZONE_SCRIPT, ""},
    [OUTCOME_NO_FILE] = {"NO_FILE", 3, DNSQ_NAMESERVER_FILE ": no such file%H", ""},
    [OUTCOME_FILE_REFUSED] = {"FILE_REFUSED", 3, DNSQ_NAMESERVER_FILE ": " FILE_REFUSAL, ""},
    [OUTCOME_NO_SECTION] = {"NO_SECTION", 3, DNSQ_NAMESERVER_FILE ": no section for %J", ""},
    [OUTCOME_FILE_ERROR] = {"FILE_ERROR", 3, DNSQ_NAMESERVER_FILE ": %E", ""},
    [OUTCOME_NO_SERVER] = {"NO_SERVER", 3, DNSQ_NAMESERVER_FILE ": no name server for %I", ""},
    [OUTCOME_NO_SCOPE] =
        {"NO_SCOPE", 3,
         DNSQ_NAMESERVER_FILE
         ": %S is link-local and has no scope (write it as %S%%DEV, or give -d DEV)",
         ""},
    [OUTCOME_SOURCE_FAMILY] = {"REFUSED_REQUEST", 2,
                               "source %R and server %S are not of one family", ""},
    [OUTCOME_UNKNOWN] = {"UNKNOWN", 3, "%N: no result (the library gave no reason)%W", ""},
};

/* There is no range check: `outcome` must be below OUTCOME_COUNT. The row is static, so the
   pointer stays valid and isn't freed. */
const struct outcome_row *outcome_row(enum outcome outcome) {
    return &rows[outcome];
}

/* Sorts a query that failed on this host. The same errno can come from different options, so
   `asked` settles EPERM and EADDRNOTAVAIL. */
static enum outcome local_outcome(int err, const struct asked *asked) {
    switch (err) {
        case EINVAL:
            return OUTCOME_REFUSED_REQUEST;
        /* EACCES is about the connect here; file_outcome reads the same errno as a refused file,
           so the two functions can't be exchanged. */
        case EACCES:
            return OUTCOME_CONNECT_DENIED;
        case ENODEV:
            return OUTCOME_NO_SUCH_DEVICE;
        case EPERM:
            /* Setting a mark always needs CAP_NET_ADMIN; binding to a device
             * needed CAP_NET_RAW only before Linux 5.7. */
            return asked->mark ? OUTCOME_MARK_NOT_PERMITTED : OUTCOME_NOT_PERMITTED;
        case EADDRNOTAVAIL:
            /* Without a source in the request there is no address of the user's to blame, so the
               general outcome, with the errno's text, is used. */
            return asked->source ? OUTCOME_SOURCE_NOT_LOCAL : OUTCOME_NOT_SENT;
        case ENOMEM:
            return OUTCOME_NO_MEMORY;
        default:
            return OUTCOME_NOT_SENT;
    }
}

/* `err` counts only under TRY_AGAIN and NETDB_INTERNAL; with the other values it is ignored, so a
   leftover errno can't alter an answer's outcome. */
enum outcome query_outcome(int h_err, int err, const struct asked *asked) {
    switch (h_err) {
        case 0:
            return OUTCOME_NOERROR;
        case NO_DATA:
            return OUTCOME_NODATA;
        case HOST_NOT_FOUND:
            return OUTCOME_NXDOMAIN;
        case NO_RECOVERY:
            return OUTCOME_NO_RECOVERY;
        case TRY_AGAIN:
            switch (err) {
                /* TRY_AGAIN covers both a server that answered with a failure and a reply that
                   didn't come. An errno of 0 means the former, so the caller must pass the errno
                   that belongs to this query: a stale ETIMEDOUT would turn SERVFAIL into TIMEOUT. */
                case 0:
                    return OUTCOME_SERVFAIL;
                case ETIMEDOUT:
                    return OUTCOME_TIMEOUT;
                case ECONNREFUSED:
                    return OUTCOME_CONNREFUSED;
                case EMSGSIZE:
                    return OUTCOME_TRUNCATED;
                case EHOSTUNREACH:
                case ENETUNREACH:
                    return OUTCOME_UNREACHABLE;
                /* Another errno keeps its own text, because this outcome's templates print it
                   through %E. */
                default:
                    return OUTCOME_SOCKET_ERROR;
            }
        case NETDB_INTERNAL:
            /* The failure was local, so errno and the request's options decide. */
            return local_outcome(err, asked);
        default:
            return OUTCOME_UNKNOWN;
    }
}

/* For a read that has failed: there is no success case, and an `err` of 0 would come out as
   OUTCOME_FILE_ERROR. */
enum outcome file_outcome(int err) {
    switch (err) {
        case ENOENT:
            return OUTCOME_NO_FILE;
        case EACCES:
            return OUTCOME_FILE_REFUSED;
        /* The file was read but held no section that fits, which is told apart from a file that is
           missing. */
        case ENODATA:
            return OUTCOME_NO_SECTION;
        default:
            return OUTCOME_FILE_ERROR;
    }
}
