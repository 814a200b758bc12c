/* One name given: its addresses on standard output, or the reason there is
 * none on standard error. */
#include <string.h>

#include "host_name.h"
#include "lookup_batch.h"
#include "modes.h"
#include "report.h"

int run_one_name(const struct command_line *line) {
    struct listed_name name = {(char *)line->request.name, strlen(line->request.name)};
    const char *refusal = host_name_refusal(name.text, name.length);
    if (refusal != NULL) {
        /* Refused before the zone script or the file is read. */
        print_refused_name(stderr, name.text, name.length, refusal);
        return EXIT_USAGE;
    }
    return look_up_names(line, &name, 1, 1);
}
