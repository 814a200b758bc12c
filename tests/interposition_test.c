/* A program may define functions of its own that share a name with the
 * library's exports. The library must never call them: its internal calls
 * bind to its own code. Exit status 0, or the number of the failed check. */
#include <dnsq.h>

static int own_hostent_free_calls;
static int own_dnsq_free_calls;

/* The program's own functions: they only count, and free nothing. */
void hostent_free(struct hostent *entry) {
    (void)entry;
    ++own_hostent_free_calls;
}

void dnsq_free(dnsq_ctx *ctx) {
    (void)ctx;
    ++own_dnsq_free_calls;
}

int main(void) {
    /* Server 0: refused before anything is made, so nothing to give back
     * either; the relocations that would reach the program's functions are
     * exports_test.sh's check. */
    if (dnsq_get_hostent_by_name_with_timeout("a.b", 0, 0, 0) != 0) return 1;
    if (own_hostent_free_calls != 0) return 2;
    if (own_dnsq_free_calls != 0) return 3;
    return 0;
}
