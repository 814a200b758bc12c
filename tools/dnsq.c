/* dnsq: look a host name up the way the router's programs do, or show which
 * name servers a lookup through a device would ask. Built on the public
 * header alone. */
#include "command_line.h"
#include "modes.h"
#include "standard_streams.h"

static int run(int argc, char **argv) {
    struct command_line line;
    const int status = parse_command_line(argc, argv, &line);
    if (status != -1) return status;
    switch (line.mode) {
        case MODE_SERVERS:
            return show_servers(&line);
        case MODE_MANY_NAMES:
            return run_many_names(&line);
        case MODE_ONE_NAME:
            break;
    }
    return run_one_name(&line);
}

int main(int argc, char **argv) {
    prepare_standard_streams();
    const int status = run(argc, argv);
    /* A script that reads the output trusts a success only if it is all there. */
    if (flush_standard_output() != 0) return EXIT_NO_ANSWER;
    return status;
}
