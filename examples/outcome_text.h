/* An outcome in words, from h_errno and errno read together: h_errno says
 * which kind of outcome it is, errno the system's cause where there is
 * one. Neither alone is enough: an NXDOMAIN leaves errno 0 ("Success"),
 * and TRY_AGAIN stands for a SERVFAIL (errno 0), a timeout (ETIMEDOUT) and
 * a closed port (ECONNREFUSED) alike. The table is in dnsq.h and dnsq(3). */
#ifndef OUTCOME_TEXT_H
#define OUTCOME_TEXT_H

#include <dnsq.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

static inline const char *outcome_text(int h_error, int sys_error, char *text, size_t size) {
    const char *what;
    switch (h_error) {
        case 0:
            what = "answered";
            break;
        case NO_DATA:
            what = "answered, without an address of that type";
            break;
        case HOST_NOT_FOUND:
            what = "no such name (NXDOMAIN)";
            break;
        case NO_RECOVERY:
            what = "the server refused the query or can't answer it (REFUSED, FORMERR, NOTIMP)";
            break;
        case TRY_AGAIN:
            switch (sys_error) {
                case 0:
                    what = "the server failed (SERVFAIL)";
                    break;
                case ETIMEDOUT:
                    what = "no reply in time";
                    break;
                case ECONNREFUSED:
                    what = "nothing listens on the server's port";
                    break;
                case EMSGSIZE:
                    what = "the answer is too large for UDP";
                    break;
                default:
                    snprintf(text, size, "no reply: %s", strerror(sys_error));
                    return text;
            }
            break;
        case NETDB_INTERNAL:
            /* Nothing was asked, or the asking failed here: errno says why. */
            snprintf(text, size, "not asked: %s", strerror(sys_error));
            return text;
        default:
            snprintf(text, size, "h_errno %d, errno %d", h_error, sys_error);
            return text;
    }
    snprintf(text, size, "%s", what);
    return text;
}

#endif
