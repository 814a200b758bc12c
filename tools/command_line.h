/* The command line: which mode it asks for and with what, or the message
 * that refuses it. */
#ifndef DNSQ_TOOL_COMMAND_LINE_H
#define DNSQ_TOOL_COMMAND_LINE_H

#include "request.h"

enum { EXIT_FOUND = 0, EXIT_NO_ADDRESS = 1, EXIT_USAGE = 2, EXIT_NO_ANSWER = 3 };

enum mode { MODE_ONE_NAME, MODE_MANY_NAMES, MODE_SERVERS };

struct command_line {
    enum mode mode;
    struct lookup_request request; /* name: the one name (MODE_ONE_NAME) */
    int verbose, json;
    char **names; /* the names given as arguments (MODE_MANY_NAMES) */
    int name_count;
    const char *names_file; /* -f: one name a line, "-" standard input; or null */
};

/* Reads argv into `line`. Returns -1 when a mode is to run; otherwise the
 * exit status, once the help, the version or a usage message is written. */
int parse_command_line(int argc, char **argv, struct command_line *line);

#endif
