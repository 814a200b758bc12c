/* mips_icount N: N blocking transactions against 127.0.0.1:53, for
 * bench/mips_icount.sh, which counts the instructions they take under
 * qemu-mips. Prints where the library and libc were loaded on the standard
 * error, so that the count can be split by function. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "dnsq.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const int n = atoi(argv[1]);
    const in_addr_t server = inet_addr("127.0.0.1");
    Dl_info lib;
    Dl_info libc;
    if (dladdr((void *)dnsq_get_hostent_by_name_with_timeout, &lib) == 0 ||
        dladdr((void *)malloc, &libc) == 0)
        return 2;
    fprintf(stderr, "%s %p\n%s %p\n", lib.dli_fname, lib.dli_fbase, libc.dli_fname, libc.dli_fbase);
    int ok = 0;
    for (int i = 0; i < n; ++i) {
        struct hostent *entry =
            dnsq_get_hostent_by_name_with_timeout("www.example.com", server, 1000000, NULL);
        if (entry != NULL && entry->h_addr_list[0] != NULL) ++ok;
        hostent_free(entry);
    }
    printf("%d of %d\n", ok, n);
    return ok == n ? 0 : 1;
}
