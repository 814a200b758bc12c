/* A program built for strict POSIX.1-2008, which withdrew h_errno and its
 * values: with _DEFAULT_SOURCE beside it, as the header asks, it sees them,
 * and reads a lookup's cause as any other program does. The exit status is
 * the number of the first check that failed. */
#include <dnsq.h>
#include <errno.h>

/* What a caller compares h_errno with, NETDB_INTERNAL last. */
static const int causes[] = {HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA, NETDB_INTERNAL};

int main(void) {
    unsigned i;
    errno = 0;
    h_errno = 0;
    /* An empty label: refused before anything is read or sent. */
    if (dnsq_gethostbyname("a..b", 0, "192.0.2.1", 0) != 0) return 1;
    if (errno != EINVAL) return 2;
    for (i = 0; i + 1 < sizeof causes / sizeof causes[0]; ++i)
        if (h_errno == causes[i]) return 3;
    if (h_errno != NETDB_INTERNAL) return 4;
    return 0;
}
