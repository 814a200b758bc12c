/* One name given: its addresses on standard output, or the reason there is
 * none on standard error. */
#include <dnsq.h>
#include <stdio.h>
#include <string.h>

#include "host_name.h"
#include "modes.h"
#include "report.h"

int run_one_name(const struct command_line *line) {
    const struct lookup_request *request = &line->request;
    const size_t length = strlen(request->name);
    const char *refusal = host_name_refusal(request->name, length);
    if (refusal != NULL) {
        print_refused_name(stderr, request->name, length, refusal);
        return EXIT_USAGE;
    }
    struct lookup_result result;
    if (line->verbose || line->json)
        lookup_in_steps(request, &result, line->verbose ? stderr : NULL);
    else
        lookup_at_once(request, &result);
    if (line->json)
        print_json(stdout, request, &result);
    else
        print_addresses(stdout, result.entry);
    print_reason(stderr, request, &result);
    hostent_free(result.entry);
    return outcome_status(result.outcome);
}
