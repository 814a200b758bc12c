/* The command's modes, each in a file of its own; each returns the exit
 * status. */
#ifndef DNSQ_TOOL_MODES_H
#define DNSQ_TOOL_MODES_H

#include "command_line.h"

/* One name: its addresses, or the reason there is none (one_name.c). */
int run_one_name(const struct command_line *line);

/* Several names at once, or those of a file (many_names.c). */
int run_many_names(const struct command_line *line);

/* The interface and servers a lookup would use (show_servers.c). */
int show_servers(const struct command_line *line);

#endif
