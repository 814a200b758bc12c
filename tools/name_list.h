/* The names that several-name mode looks up, in the order given: the
 * arguments first, then the lines of -f's file. */
#ifndef DNSQ_TOOL_NAME_LIST_H
#define DNSQ_TOOL_NAME_LIST_H

#include <stddef.h>

#include "command_line.h"

/* A name as given: a line of the file may hold a NUL, which `length`
 * counts (the line's bytes, without the blanks around them). */
struct listed_name {
    char *text;
    size_t length;
};

struct name_list {
    struct listed_name *names;
    size_t count;
    size_t owned_from; /* names from here on were read, and are freed */
};

/* 0 once every name is read (blank lines are passed over, and the spaces,
 * tabs and carriage return around a name); -1 when the file can't be read,
 * its message written. */
int read_name_list(const struct command_line *line, struct name_list *list);

void free_name_list(struct name_list *list);

#endif
