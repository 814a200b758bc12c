/* --servers: the interface and the servers that a lookup through the device
 * would use, as the lookup reads them. */
#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "modes.h"
#include "report.h"
#include "shown_text.h"

static const char *address_text(in_addr_t addr, char *buf, socklen_t len) {
    if (addr == 0) return "none";
    return inet_ntop(AF_INET, &addr, buf, len) != NULL ? buf : "?";
}

int show_servers(const struct command_line *line) {
    const struct lookup_request *request = &line->request;
    const char *device = request->device;
    struct lookup_result result;
    memset(&result, 0, sizeof result);
    result.outcome = OUTCOME_NOERROR;
    if (device != NULL) {
        if (dnsq_get_effect_ifaces(device, result.ifname) == -1) {
            result.err = errno;
            result.outcome = OUTCOME_ZONE_SCRIPT_FAILED;
        } else if (result.ifname[0] == '\0') {
            result.outcome = OUTCOME_NO_INTERFACE;
        }
    }
    if (result.outcome == OUTCOME_NOERROR &&
        dnsq_get_server(&result.primary, &result.secondary,
                        device != NULL ? result.ifname : NULL) == -1) {
        result.err = errno;
        result.outcome = file_outcome(result.err);
    }
    if (result.outcome != OUTCOME_NOERROR) {
        print_reason(stderr, request, &result);
        return EXIT_NO_ANSWER;
    }
    if (device != NULL) {
        fputs("device:    ", stdout);
        put_shown(stdout, device);
        fputs("\ninterface: ", stdout);
        put_shown(stdout, result.ifname);
        putc('\n', stdout);
    } else {
        printf("interface: (first section of " DNSQ_NAMESERVER_FILE ")\n");
    }
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    printf("primary:   %s\n", address_text(result.primary, a, sizeof a));
    printf("secondary: %s\n", address_text(result.secondary, b, sizeof b));
    if (result.primary == 0 && result.secondary == 0) {
        /* A lookup would fail there: say so, as it would. */
        result.outcome = OUTCOME_NO_SERVER;
        fflush(stdout);
        print_reason(stderr, request, &result);
        return EXIT_NO_ANSWER;
    }
    return EXIT_FOUND;
}
