/* A program outside the source tree, built against an installed dnsq. */
#include <dnsq.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer HOST SERVER\n");
        return 2;
    }
    struct hostent *entry = dnsq_gethostbyname(argv[1], NULL, argv[2], 2000);
    if (entry == NULL) return 1;
    print_hostent(entry);
    hostent_free(entry);
    return 0;
}
