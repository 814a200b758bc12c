/*
 * Makes one lookup in either of two ways and tells its steps as text. lookup_at_once leaves the
 * work to dnsq_gethostbyname and judges a failure afterwards from h_errno and errno;
 * lookup_in_steps reads the configuration itself, then asks the primary and, if that gave no
 * entry, the secondary. Both clear the result first and fill it as they go, so its fields show how
 * far the lookup came. h_errno and errno are copied right after the library call, before another
 * call can change them.
 */
#include "lookup_run.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "report.h"
#include "shown_text.h"

/* The library's wait when asked for 0. */

int effective_timeout_ms(int timeout_ms) {
    return timeout_ms == 0 ? DNSQ_DEFAULT_TIMEOUT_MS : timeout_ms;
}

static long ms_since(const struct timespec *start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The nanosecond part may be negative and the sum is still right: from 1.9 s to 3.1 s is 2 *
       1000 + (-800) = 1200 ms. */
    return (long)(now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* `buf` needs INET_ADDRSTRLEN bytes and must outlive the use of the text, so two servers in one
   printf need two buffers. */
static const char *server_text(in_addr_t server, char *buf) {
    if (server == 0) return "none";
    return inet_ntop(AF_INET, &server, buf, INET_ADDRSTRLEN);
}

/* No interface for the device: the library says so (ENXIO) also when there
 * is no zone script to ask. */
static enum outcome no_interface(void) {
    return access(DNSQ_ZONE_SCRIPT, F_OK) != 0 ? OUTCOME_NO_ZONE_SCRIPT : OUTCOME_NO_INTERFACE;
}

enum outcome read_configuration(const struct lookup_request *request, struct lookup_result *result,
                                int *err) {
    if (request->device != NULL) {
        if (dnsq_get_effect_ifaces(request->device, result->ifname) == -1) {
            *err = errno;
            return OUTCOME_ZONE_SCRIPT_FAILED;
        }
        result->zone_asked = 1;
        /* The script can succeed and still name no interface. That ends the reading here, because
           an empty name must not reach dnsq_get_server. */
        if (result->ifname[0] == '\0') {
            *err = ENXIO;
            return no_interface();
        }
    }
    /* A null interface asks for the file's first section. */
    if (dnsq_get_server(&result->primary, &result->secondary,
                        request->device != NULL ? result->ifname : NULL) == -1) {
        *err = errno;
        return file_outcome(*err);
    }
    /* Set before the servers are checked, so that tell_configuration still shows a section whose
       servers are both 0. */
    result->file_read = 1;
    /* One server is enough; the callers pass over the one that is 0. */
    if (result->primary == 0 && result->secondary == 0) {
        *err = EINVAL;
        return OUTCOME_NO_SERVER;
    }
    return OUTCOME_NOERROR;
}

/* What dnsq_gethostbyname's h_errno and errno say about the servers it read
 * itself: only which kind of step failed, not which server it was. */
static enum outcome configured_outcome(const struct lookup_request *request,
                                       const struct hostent *entry, int h_err, int err) {
    /* Only NETDB_INTERNAL leaves it to errno to say which local step failed; the other values go
       straight to query_outcome. */
    if (h_err == NETDB_INTERNAL) {
        switch (err) {
            case ENXIO:
                return no_interface();
            case ENOENT:
                /* The zone script's shell comes first, when there is a device. */
                if (request->device != NULL && access(DNSQ_ZONE_SHELL, X_OK) != 0)
                    return OUTCOME_ZONE_SCRIPT_FAILED;
                return OUTCOME_NO_FILE;
            case ENODATA:
                return OUTCOME_NO_SECTION;
            case ELOOP:
            case ENOTDIR:
            case ENAMETOOLONG:
                /* Only a path gives these: the file's. */
                return OUTCOME_FILE_ERROR;
            default:
                break;
        }
    }
    /* Server 0: EINVAL is the section's want of a server; EACCES either
     * the file or the server. */
    return query_outcome(entry, h_err, err, 0);
}

void lookup_at_once(const struct lookup_request *request, struct lookup_result *result) {
    memset(result, 0, sizeof *result);
    result->entry =
        dnsq_gethostbyname(request->name, request->device, request->server, request->timeout_ms);
    const int h_err = h_errno, err = errno;
    /* An entry without addresses is not a success: it goes on to be classified below, and stays in
       `result` for the caller to release. */
    if (result->entry != NULL && result->entry->h_addr_list[0] != NULL) {
        result->outcome = OUTCOME_NOERROR;
        return;
    }
    if (request->server != NULL) {
        /* Checked to be a dotted quad: inet_addr reads it as the library does. */
        result->server = inet_addr(request->server);
        result->outcome = query_outcome(result->entry, h_err, err, result->server);
    } else {
        result->outcome = configured_outcome(request, result->entry, h_err, err);
    }
    /* errno means something only with these two values; with the others it may be left over from
       an earlier call, so 0 is kept. */
    result->err = h_err == NETDB_INTERNAL || h_err == TRY_AGAIN ? err : 0;
}

/* Leaves the line open: tell_query_outcome must follow on the same stream to end it. */
void tell_query_start(FILE *out, const struct lookup_request *request, in_addr_t server,
                      int name_it) {
    char text[INET_ADDRSTRLEN];
    fputs(";; ", out);
    if (name_it) {
        put_shown(out, request->name);
        fputs(": ", out);
    }
    fprintf(out, "query %s", server_text(server, text));
    if (request->device != NULL) {
        fputs(" through ", out);
        put_shown(out, request->device);
    }
    fputs(": ", out);
}

/* `entry` is read only for OUTCOME_NOERROR, which query_outcome gives only to an entry with an
   address; for a failed query it may be null. */
void tell_query_outcome(FILE *out, const struct query_step *step, int timeout_ms,
                        const struct hostent *entry) {
    fputs(outcome_name(step->outcome), out);
    switch (step->outcome) {
        case OUTCOME_NOERROR: {
            int count = 0;
            while (entry->h_addr_list[count] != NULL) ++count;
            fprintf(out, ", %d address%s", count, count == 1 ? "" : "es");
            break;
        }
        case OUTCOME_NODATA:
            fputs(" (no A record)", out);
            break;
        case OUTCOME_NO_RECOVERY:
            fputs(" (REFUSED, FORMERR, NOTIMP or another error RCODE)", out);
            break;
        case OUTCOME_TIMEOUT:
            fprintf(out, " (no reply within %d ms)", timeout_ms);
            break;
        case OUTCOME_CONNREFUSED:
            fputs(" (ICMP port unreachable)", out);
            break;
        case OUTCOME_UNREACHABLE:
            fprintf(out, is_icmp_unreachable(step->err) ? " (ICMP %s)" : " (%s)",
                    unreachable_text(step->err));
            break;
        case OUTCOME_TRUNCATED:
            fputs(" (" TRUNCATION ")", out);
            break;
        case OUTCOME_CONNECT_DENIED:
            fputs(" (not sent: " CONNECT_DENIAL ")", out);
            break;
        case OUTCOME_NXDOMAIN:
        case OUTCOME_SERVFAIL:
        case OUTCOME_UNKNOWN:
            break;
        /* What is left are local failures, for which record_step kept the errno. */
        default:
            fprintf(out, " (not sent: %s)", strerror(step->err));
            break;
    }
    fprintf(out, ", %ld ms\n", step->ms);
}

/* `steps` has room for two, so a cleared result takes at most two calls: one for the primary, one
   for the secondary. The pointer returned points into `result`. */
const struct query_step *record_step(struct lookup_result *result, in_addr_t server,
                                     const struct hostent *entry, int h_err, int err, long ms) {
    struct query_step *step = &result->steps[result->step_count++];
    step->ms = ms;
    step->server = server;
    step->outcome = query_outcome(entry, h_err, err, server);
    /* Where a reply decided the matter, a stale errno is dropped. With TRY_AGAIN it is kept even
       when 0, which query_outcome reads as SERVFAIL. */
    step->err = entry != NULL || h_err == HOST_NOT_FOUND || h_err == NO_RECOVERY ? 0 : err;
    /* The latest query overwrites the lookup's outcome: a primary that timed out and a secondary
       that answered leave NOERROR and the secondary's address here, while steps[0] still holds the
       timeout. */
    result->server = server;
    result->outcome = step->outcome;
    result->err = step->err;
    return step;
}

/* One transaction, timed on the monotonic clock. */
static struct hostent *ask(const struct lookup_request *request, struct lookup_result *result,
                           in_addr_t server, FILE *verbose) {
    /* Resolved here so that the message names the wait really used, not 0. */
    const int timeout_ms = effective_timeout_ms(request->timeout_ms);
    if (verbose != NULL) tell_query_start(verbose, request, server, 0);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    /* The wait is passed in microseconds, 5000 ms as 5000000; the product fits an int32_t up to
       2147483 ms. */
    struct hostent *entry = dnsq_get_hostent_by_name_with_timeout(
        request->name, server, (int32_t)timeout_ms * 1000, request->device);
    const int h_err = h_errno, err = errno;
    const struct query_step *step =
        record_step(result, server, entry, h_err, err, ms_since(&start));
    if (verbose != NULL) tell_query_outcome(verbose, step, timeout_ms, entry);
    return entry;
}

void tell_configuration(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result) {
    if (request->device != NULL) {
        fputs(";; device ", out);
        put_shown(out, request->device);
        /* Also empty when the script failed, since the result was cleared beforehand. */
        if (result->ifname[0] != '\0') {
            fputs(": interface ", out);
            put_shown(out, result->ifname);
        } else {
            fputs(": no interface", out);
        }
        fputs(result->outcome == OUTCOME_NO_ZONE_SCRIPT ? " (no " DNSQ_ZONE_SCRIPT ")\n"
                                                        : " (" DNSQ_ZONE_SCRIPT ")\n",
              out);
    }
    /* Without servers from the file there is no second line to tell. */
    if (!result->file_read) return;
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    if (request->device != NULL) {
        fputs(";; interface ", out);
        put_shown(out, result->ifname);
        putc(':', out);
    } else {
        fputs(";; first section:", out);
    }
    fprintf(out, " primary %s, secondary %s (" DNSQ_NAMESERVER_FILE ")\n",
            server_text(result->primary, a), server_text(result->secondary, b));
}

void lookup_in_steps(const struct lookup_request *request, struct lookup_result *result,
                     FILE *verbose) {
    memset(result, 0, sizeof *result);
    struct timespec start;
    /* Started before the configuration is read, so the total includes the zone script's time as
       well as the queries'. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (request->server != NULL) {
        /* Checked to be a dotted quad: inet_addr reads it as the library does. */
        result->entry = ask(request, result, inet_addr(request->server), verbose);
    } else {
        /* On failure no query is made: this outcome and errno stand as the lookup's, and `entry`
           stays null. */
        result->outcome = read_configuration(request, result, &result->err);
        if (verbose != NULL) tell_configuration(verbose, request, result);
        if (result->outcome == OUTCOME_NOERROR) {
            /* A server of 0 is not asked. */
            if (result->primary != 0)
                result->entry = ask(request, result, result->primary, verbose);
            /* Any entry ends the lookup, even one without addresses (NODATA). NXDOMAIN gives none,
               so the secondary is still asked after it, as it is when the primary is 0. decide in
               many_names.c keeps the same order; change both together. */
            if (result->entry == NULL && result->secondary != 0)
                result->entry = ask(request, result, result->secondary, verbose);
        }
    }
    result->ms = ms_since(&start);
}
