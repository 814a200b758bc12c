/* --servers: the interface and the servers that a lookup through the device
 * would use, as the lookup reads them. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <stdio.h>
#include <string.h>

#include "modes.h"
#include "report.h"
#include "shown_text.h"
#include "standard_streams.h"

static const char *address_text(in_addr_t addr, char *buf, socklen_t len) {
    if (addr == 0) return "none";
    return inet_ntop(AF_INET, &addr, buf, len) != NULL ? buf : "?";
}

static void print_servers(const struct lookup_request *request,
                          const struct lookup_result *result) {
    if (request->device != NULL) {
        fputs("device:    ", stdout);
        put_shown(stdout, request->device);
        fputs("\ninterface: ", stdout);
        put_shown(stdout, result->ifname);
        putc('\n', stdout);
    } else {
        printf("interface: (first section of " DNSQ_NAMESERVER_FILE ")\n");
    }
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    printf("primary:   %s\n", address_text(result->primary, a, sizeof a));
    printf("secondary: %s\n", address_text(result->secondary, b, sizeof b));
}

int show_servers(const struct command_line *line) {
    const struct lookup_request *request = &line->request;
    struct lookup_result result;
    memset(&result, 0, sizeof result);
    result.outcome = read_configuration(request, &result, &result.err);
    if (line->json)
        print_servers_json(stdout, request, &result);
    else if (result.file_read)
        /* A section without servers is shown as well: the reason follows. */
        print_servers(request, &result);
    if (flush_standard_output() != 0) return EXIT_NO_ANSWER;
    print_reason(stderr, request, &result);
    return result.outcome == OUTCOME_NOERROR ? EXIT_FOUND : EXIT_NO_ANSWER;
}
