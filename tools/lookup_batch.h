/* Names looked up at once on the library's non-blocking lookup: one name
 * or many, with or without -v and -j, all on this one path. */
#ifndef DNSQ_TOOL_LOOKUP_BATCH_H
#define DNSQ_TOOL_LOOKUP_BATCH_H

#include <stddef.h>

#include "command_line.h"
#include "name_list.h"

/* Reads the servers once, then looks up the `count` names: as many in
 * flight as the descriptors allow (at most 64), each failing over to the
 * secondary inside the library, the output in the order given. With
 * `one_name`, the lines are those of a lookup of one name (no name before
 * each address and on -v's query lines). Returns the exit status: the
 * highest of the names'. */
int look_up_names(const struct command_line *line, const struct listed_name *names, size_t count,
                  int one_name);

#endif
