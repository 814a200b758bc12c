/* --servers: the interface and the servers that a lookup through the device
 * would use, read as the lookup reads them. */
#include <stdio.h>

#include "address_text.h"
#include "configuration.h"
#include "modes.h"
#include "report.h"
#include "shown_text.h"
#include "standard_streams.h"

static void print_servers(const struct lookup_request *request,
                          const struct configuration *config) {
    if (request->device != NULL) {
        fputs("device:    ", stdout);
        put_shown(stdout, request->device);
        fputs("\ninterface: ", stdout);
        put_shown(stdout, config->ifname);
        putc('\n', stdout);
    } else {
        printf("interface: (first section of " DNSQ_NAMESERVER_FILE ")\n");
    }
    char a[ADDRESS_TEXT_SIZE], b[ADDRESS_TEXT_SIZE];
    fputs("primary:   ", stdout);
    put_shown(stdout, address_text(&config->primary, a));
    fputs("\nsecondary: ", stdout);
    put_shown(stdout, address_text(&config->secondary, b));
    putc('\n', stdout);
}

int show_servers(const struct command_line *line) {
    const struct lookup_request *request = &line->request;
    struct configuration config;
    read_configuration(request, &config);
    const struct told told = {request, NULL, &config, NULL};
    if (line->json)
        print_servers_json(stdout, &told);
    else if (config.file_read)
        /* A section without servers is shown as well: the reason follows. */
        print_servers(request, &config);
    if (flush_standard_output() != 0) return EXIT_NO_ANSWER;
    print_reason(stderr, &told);
    return config.outcome == OUTCOME_NOERROR ? EXIT_FOUND : EXIT_NO_ANSWER;
}
