/*
 * Turns h_errno and errno into a single outcome, and an outcome into its name and exit status.
 * query_outcome lets an entry go before any error code, then goes by h_errno, and consults errno
 * only for TRY_AGAIN and, through local_outcome, for NETDB_INTERNAL. file_outcome is for errors in
 * reading the servers, where the same errno means something else: EACCES there is the file's.
 */
#include "outcome.h"

#include <errno.h>
#include <stddef.h>

/* A server of 0 means none or not known, so EACCES can't be pinned on the connection and gives
   DENIED; with a server given it is CONNECT_DENIED. */
static enum outcome local_outcome(int err, in_addr_t server) {
    switch (err) {
        case EINVAL:
            return server == 0 ? OUTCOME_NO_SERVER : OUTCOME_REFUSED_REQUEST;
        case EACCES:
            return server == 0 ? OUTCOME_DENIED : OUTCOME_CONNECT_DENIED;
        case ENODEV:
            return OUTCOME_NO_SUCH_DEVICE;
        case EPERM:
            return OUTCOME_NOT_PERMITTED;
        case ENOMEM:
            return OUTCOME_NO_MEMORY;
        default:
            return OUTCOME_NOT_SENT;
    }
}

enum outcome query_outcome(const struct hostent *entry, int h_err, int err, in_addr_t server) {
    if (entry != NULL) return entry->h_addr_list[0] != NULL ? OUTCOME_NOERROR : OUTCOME_NODATA;
    switch (h_err) {
        case HOST_NOT_FOUND:
            return OUTCOME_NXDOMAIN;
        case NO_RECOVERY:
            return OUTCOME_NO_RECOVERY;
        case TRY_AGAIN:
            /* errno 0 tells a server's own failure reply from a query that got no usable one. */
            if (err == 0) return OUTCOME_SERVFAIL;
            if (err == ETIMEDOUT) return OUTCOME_TIMEOUT;
            if (err == ECONNREFUSED) return OUTCOME_CONNREFUSED;
            if (err == EMSGSIZE) return OUTCOME_TRUNCATED;
            return OUTCOME_UNREACHABLE;
        case NETDB_INTERNAL:
            return local_outcome(err, server);
        default:
            return OUTCOME_UNKNOWN;
    }
}

enum outcome file_outcome(int err) {
    switch (err) {
        case ENOENT:
            return OUTCOME_NO_FILE;
        case EACCES:
            return OUTCOME_FILE_REFUSED;
        case ENODATA:
            return OUTCOME_NO_SECTION;
        default:
            return OUTCOME_FILE_ERROR;
    }
}

const char *outcome_name(enum outcome outcome) {
    /* Indexed by the enum's values: a new outcome needs its line here, or its name is null or lies
       past the end. */
    static const char *const names[] = {
        [OUTCOME_NOERROR] = "NOERROR",
        [OUTCOME_NODATA] = "NODATA",
        [OUTCOME_NXDOMAIN] = "NXDOMAIN",
        [OUTCOME_SERVFAIL] = "SERVFAIL",
        [OUTCOME_NO_RECOVERY] = "NO_RECOVERY",
        [OUTCOME_TIMEOUT] = "TIMEOUT",
        [OUTCOME_CONNREFUSED] = "CONNREFUSED",
        [OUTCOME_UNREACHABLE] = "UNREACHABLE",
        [OUTCOME_TRUNCATED] = "TRUNCATED",
        [OUTCOME_NO_SUCH_DEVICE] = "NO_SUCH_DEVICE",
        [OUTCOME_NOT_PERMITTED] = "NOT_PERMITTED",
        [OUTCOME_CONNECT_DENIED] = "CONNECT_DENIED",
        [OUTCOME_NO_MEMORY] = "NO_MEMORY",
        [OUTCOME_NO_SERVER] = "NO_SERVER",
        [OUTCOME_NOT_SENT] = "NOT_SENT",
        [OUTCOME_REFUSED_REQUEST] = "REFUSED_REQUEST",
        [OUTCOME_ZONE_SCRIPT_FAILED] = "ZONE_SCRIPT_FAILED",
        [OUTCOME_NO_INTERFACE] = "NO_INTERFACE",
        [OUTCOME_NO_ZONE_SCRIPT] = "NO_ZONE_SCRIPT",
        [OUTCOME_NO_FILE] = "NO_FILE",
        [OUTCOME_FILE_REFUSED] = "FILE_REFUSED",
        [OUTCOME_NO_SECTION] = "NO_SECTION",
        [OUTCOME_FILE_ERROR] = "FILE_ERROR",
        [OUTCOME_DENIED] = "DENIED",
        [OUTCOME_UNKNOWN] = "UNKNOWN",
    };
    return names[outcome];
}

/* The numbers match the EXIT_ values in command_line.h. Their order matters: print_run keeps the
   highest, so NOERROR, NXDOMAIN and TIMEOUT together exit with 3. */
int outcome_status(enum outcome outcome) {
    switch (outcome) {
        case OUTCOME_NOERROR:
            return 0;
        case OUTCOME_NODATA:
        case OUTCOME_NXDOMAIN:
            return 1;
        case OUTCOME_REFUSED_REQUEST:
            return 2;
        default:
            return 3;
    }
}
