/* Several names at once, or those of a file: the lookups of the batch
 * (lookup_batch.c), each address line "NAME ADDRESS". */
#include "lookup_batch.h"
#include "modes.h"
#include "name_list.h"

int run_many_names(const struct command_line *line) {
    struct name_list names;
    int status = EXIT_USAGE;
    if (read_name_list(line, &names) == 0)
        status = look_up_names(line, names.names, names.count, 0);
    free_name_list(&names);
    return status;
}
