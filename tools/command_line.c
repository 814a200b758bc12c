/*
 * Turns argv into a struct command_line, or writes the help, the version or one usage message and
 * hands back the exit status. The getopt_long loop checks each value as it comes and stops at the
 * first one refused. What depends on several options waits for combination_refusal after the loop,
 * since options may come in any order. The arguments left over then decide between one name and
 * many. Throughout, -1 means "go on", because 0 is already the exit status of success. The strings
 * kept in the result point into argv, which must outlive it.
 */
#include "command_line.h"

#include <arpa/inet.h>
#include <dnsq.h>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "address_text.h"
#include "configuration.h"
#include "shown_text.h"

#ifndef DNSQ_VERSION
#define DNSQ_VERSION "unknown"
#endif

/* A macro's value as a string literal. */
#define TEXT_OF(macro) TEXT_OF_VALUE(macro)
/* The second macro is needed because # doesn't expand its operand: used directly, it would give
   the text "DNSQ_EDNS_PAYLOAD" instead of the number. */
#define TEXT_OF_VALUE(value) #value

/* One literal, joined by the compiler, so DNSQ_NAMESERVER_FILE must itself be a string literal. It
   is written with fputs and not as a format, so "%DEV" needs no doubled percent sign. */
static const char usage_text[] =
    "Usage: dnsq [OPTION]... HOST\n"
    "       dnsq [OPTION]... [-f FILE] HOST...\n"
    "       dnsq --servers [-j] [-d DEV]\n"
    "Resolve HOST to its IPv4 (or, with --type AAAA, IPv6) addresses with one\n"
    "DNS query per server.\n"
    "\n"
    "  -d, --device DEV   send every query through network device DEV\n"
    "  -s, --server ADDR  ask this server alone: a dotted-quad IPv4 address, or\n"
    "                     an IPv6 one, with %DEV or %NUMBER for its scope\n"
    "  -t, --timeout MS   wait at most MS milliseconds per server (0: 10 s)\n"
    "      --type TYPE    the records asked for: A (the default) or AAAA\n"
    "      --mark N       set firewall mark N (decimal, or 0x hex) on each query\n"
    "                     (it needs CAP_NET_ADMIN)\n"
    "      --source ADDR  send each query from ADDR, an address of this host of\n"
    "                     the servers' family\n"
    "      --no-edns      send no EDNS0 record (by default each query offers\n"
    "                     answers of up to " TEXT_OF(DNSQ_EDNS_PAYLOAD) " bytes)\n"
    "  -f, --file FILE    look up the names in FILE too, one a line (-: standard\n"
    "                     input); with several names, each address line is\n"
    "                     \"NAME ADDRESS\", and -j writes one object per name\n"
    "  -v, --verbose      tell each step on standard error: interface, servers,\n"
    "                     each query with its outcome and time\n"
    "  -j, --json         print one JSON object instead of the address lines\n"
    "                     (with --servers: instead of the servers' lines)\n"
    "      --servers      show the interface and servers a lookup would use\n"
    "  -h, --help         show this help\n"
    "      --version      show the version\n"
    "\n"
    "Without -s, the servers are those of DEV's interface in\n" DNSQ_NAMESERVER_FILE
    " (the first section without -d): the primary,\n"
    "then the secondary if the primary gives no answer.\n"
    "\n"
    "Exit status:\n"
    "  0  an address was printed (for several names: for each)\n"
    "  1  the DNS answered and the name has no address (NXDOMAIN, or no record\n"
    "     of the type asked)\n"
    "  2  bad usage: a name that can't be sent, a device name of 16 or more\n"
    "     characters, a server or source that isn't an address, or names none\n"
    "     (0.0.0.0, 255.255.255.255, ::), a source of another family\n"
    "  3  no answer could be had: no reply, a closed port, SERVFAIL, REFUSED,\n"
    "     no such device, no file or section, the zone script failing, a mark\n"
    "     or source refused; or standard output could not be written\n"
    "For several names, the status is the highest of theirs.\n";

/* "dnsq: MESSAGE (see dnsq --help)", with `typed` shown in place of the
 * message's %s, if it has one. */
static int usage_error(const char *message, const char *typed) {
    /* The message isn't given to printf: one of them holds "ADDR%DEV", whose percent sign is plain
       text. The first "%s" is the slot, and a message without one may come with a null `typed`. */
    const char *slot = strstr(message, "%s");
    fputs("dnsq: ", stderr);
    if (slot != NULL) {
        fwrite(message, 1, (size_t)(slot - message), stderr);
        /* What the user typed goes through put_shown, apart from the message's own text, which is
           written as it stands. */
        put_shown(stderr, typed);
        fputs(slot + 2, stderr);
    } else {
        fputs(message, stderr);
    }
    fputs(" (see dnsq --help)\n", stderr);
    return EXIT_USAGE;
}

/* A long option as typed, without any "=VALUE", into `buf`. */
static const char *long_option_typed(const char *arg, char *buf, size_t size) {
    /* The precision stops the copy at '=': "--type=A" gives 6 characters, "--type". A name too
       long for `buf` is cut, still ending in a NUL. */
    snprintf(buf, size, "%.*s", (int)strcspn(arg, "="), arg);
    return buf;
}

/* How many long options start with the name typed in `arg` ("--serv"). */
static int long_option_matches(const struct option *options, const char *arg, int *has_arg) {
    /* `arg` must start with "--", which the +2 skips. For "--serv=x" the length is 4. */
    const size_t len = strcspn(arg + 2, "=");
    int matches = 0;
    for (const struct option *o = options; o->name != NULL; ++o) {
        if (strncmp(o->name, arg + 2, len) != 0) continue;
        /* An exact name wins over longer ones, as it does in getopt_long: "--server" is one match
           although "servers" starts with it too, while "--serv" counts both and returns 2. */
        if (o->name[len] == '\0') {
            *has_arg = o->has_arg;
            return 1;
        }
        *has_arg = o->has_arg;
        /* With several matches `has_arg` is that of the last one, so it means something only when
           the count is 1. */
        ++matches;
    }
    return matches;
}

/* The message for what getopt_long refused (it returned ':' or '?'), naming
 * the option as it was typed. A long option has just been passed over
 * (argv[optind - 1]); a short one may sit inside a cluster ("-vx"). After a
 * missing value at the end, musl's optind is one past glibc's: past argc. */
static int option_error(int opt, int argc, char **argv, const struct option *options) {
    /* For "dnsq -s", argc is 2: glibc's optind of 2 and musl's of 3 both lead to argv[1]. */
    const char *arg = argv[optind > argc ? argc - 1 : optind - 1];
    char typed[64];
    int has_arg = no_argument;
    /* A bare "--" ends the options and is no long option itself, hence the look at the third
       character. */
    const int is_long = strncmp(arg, "--", 2) == 0 && arg[2] != '\0';
    const int matches = is_long ? long_option_matches(options, arg, &has_arg) : 0;
    if (opt == ':') {
        /* A value is missing only after the last argument, whatever its form. */
        if (is_long)
            return usage_error("option '%s' needs a value",
                               long_option_typed(arg, typed, sizeof typed));
        /* The letter comes from optopt and not from `arg`, which may be a cluster: "-vs" without a
           value is reported as "-s". */
        snprintf(typed, sizeof typed, "-%c", optopt);
        return usage_error("option '%s' needs a value", typed);
    }
    /* getopt_long leaves optopt 0 for a long name it doesn't know or can't tell from others; the
       count of matches tells which of the two it was. For a known option it sets optopt to the
       option's value, so "--json=1" goes on to the next test. */
    if (optopt == 0 && is_long) {
        long_option_typed(arg, typed, sizeof typed);
        return usage_error(matches > 1 ? "ambiguous option '%s'" : "unknown option '%s'", typed);
    }
    if (is_long && matches == 1 && has_arg == no_argument && strchr(arg, '=') != NULL)
        return usage_error("option '%s' takes no value",
                           long_option_typed(arg, typed, sizeof typed));
    /* What remains is an unknown short option: "-vx" is reported as "-x". */
    snprintf(typed, sizeof typed, "-%c", optopt);
    return usage_error("unknown option '%s'", typed);
}

static int parse_timeout(const char *text, int32_t *out) {
    char *end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    /* Each test stops something else: no digits at all (""), text after them ("5s"), a value too
       large for long, a negative one, and one above the library's limit. Since the limit is
       checked before the store, the cast to int32_t loses nothing. */
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > DNSQ_MAX_TIMEOUT_MS)
        return -1;
    *out = (int32_t)value;
    return 0;
}

/* Decimal, or hexadecimal after 0x: a 32-bit firewall mark. */
static int parse_mark(const char *text, uint32_t *out) {
    /* The prefix is taken off here and the base given outright, because base 0 would read a
       leading zero as octal: "010" is 10. */
    const int hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    char *end = NULL;
    /* strtoull would skip spaces and take a sign, turning "-1" into a huge value, so the first
       character is checked first. Space, '+', '-' and the NUL of a bare "0x" all sort below '0';
       after 0x, letters are left for strtoull to judge. */
    if (*digits < '0' || (*digits > '9' && !hex)) return -1;
    errno = 0;
    const unsigned long long value = strtoull(digits, &end, hex ? 16 : 10);
    /* unsigned long long has at least 64 bits, so 4294967296 arrives whole and is refused by the
       comparison; errno is for values beyond even that. */
    if (end == digits || *end != '\0' || errno != 0 || value > UINT32_MAX) return -1;
    *out = (uint32_t)value;
    return 0;
}

static int parse_type(const char *text, uint32_t *out) {
    /* Case doesn't matter: "aaaa" is taken as AAAA. On any other text `out` is left as it was. */
    if (strcasecmp(text, "A") == 0)
        *out = DNSQ_TYPE_A;
    else if (strcasecmp(text, "AAAA") == 0)
        *out = DNSQ_TYPE_AAAA;
    else
        return -1;
    return 0;
}

/* What the options ask together, once all are read. -1 when it can go. */
static int combination_refusal(const struct command_line *line, int have_timeout) {
    const struct lookup_request *request = &line->request;
    if (line->mode == MODE_SERVERS) {
        /* The timeout needs its own flag because 0 is a value that can be given. Mark and type are
           compared with their defaults, so "--mark 0" or "--type A" passes here. */
        if (request->server_text != NULL || have_timeout || line->verbose ||
            line->names_file != NULL || request->source_text != NULL ||
            request->options.mark != 0 || request->options.type != DNSQ_TYPE_A ||
            request->options.flags != 0)
            return usage_error("--servers takes only -d DEV and -j", NULL);
        return -1;
    }
    /* The lookup would take a link-local server's scope from its device. */
    if (request->server_text != NULL && request->device == NULL && lacks_scope(&request->server))
        return usage_error("the link-local server '%s' needs a scope: ADDR%DEV, or -d DEV",
                           request->server_text);
    /* This covers a server given with -s. Servers from the name-server file aren't known yet;
       read_configuration makes the same comparison once it has them. */
    if (request->source_text != NULL && request->server_text != NULL &&
        family_differs(&request->options.source, &request->server))
        return usage_error("the source and the server are not of one family: '%s'",
                           request->source_text);
    return -1;
}

int parse_command_line(int argc, char **argv, struct command_line *line) {
    /* Starting at 256 keeps these values clear of every character, so none can be taken for a
       short option. */
    enum { OPT_SERVERS = 256, OPT_VERSION, OPT_TYPE, OPT_MARK, OPT_SOURCE, OPT_NO_EDNS };
    static const struct option options[] = {{"device", required_argument, NULL, 'd'},
                                            {"server", required_argument, NULL, 's'},
                                            {"timeout", required_argument, NULL, 't'},
                                            {"file", required_argument, NULL, 'f'},
                                            {"verbose", no_argument, NULL, 'v'},
                                            {"json", no_argument, NULL, 'j'},
                                            {"servers", no_argument, NULL, OPT_SERVERS},
                                            {"help", no_argument, NULL, 'h'},
                                            {"version", no_argument, NULL, OPT_VERSION},
                                            {"type", required_argument, NULL, OPT_TYPE},
                                            {"mark", required_argument, NULL, OPT_MARK},
                                            {"source", required_argument, NULL, OPT_SOURCE},
                                            {"no-edns", no_argument, NULL, OPT_NO_EDNS},
                                            {NULL, 0, NULL, 0}};
    struct lookup_request *request = &line->request;
    int have_timeout = 0, opt;
    /* The zeros carry meaning later: a null pointer is an option not given, and a zeroed address
       has no family. The defaults below must come after this. */
    memset(line, 0, sizeof *line);
    line->mode = MODE_ONE_NAME;
    request->options.size = sizeof request->options;
    request->options.type = DNSQ_TYPE_A;

    /* getopt_long stays silent, so that option_error writes the one message. */
    opterr = 0;
    /* The leading ':' makes a missing value come back as ':' instead of '?', which option_error
       relies on. Unless POSIXLY_CORRECT is set, glibc moves the names behind the options, so "dnsq
       HOST -v" works and the names start at optind. */
    while ((opt = getopt_long(argc, argv, ":d:s:t:f:vjh", options, NULL)) != -1) {
        switch (opt) {
            case 'd':
                if (optarg[0] == '\0') return usage_error("device name is empty", NULL);
                /* The field also holds the closing NUL, so a name as long as the field is already
                   too long. */
                if (strlen(optarg) >= DNSQ_NAME_FIELD_SIZE)
                    return usage_error("device name longer than 15 characters: '%s'", optarg);
                /* The name is kept twice: this one is read when the configuration is worked out,
                   the one in `options` goes to the library with each lookup. */
                request->device = optarg;
                request->options.device = optarg;
                break;
            case 's': {
                const char *refusal = parse_address(optarg, &request->server);
                if (refusal != NULL) return usage_error(refusal, optarg);
                /* A non-null server_text is also what tells the later code that -s was given. If
                   -s is repeated, parse_address clears the address first and the last one counts. */
                request->server_text = optarg;
                break;
            }
            case OPT_SOURCE: {
                const char *refusal = parse_address(optarg, &request->options.source);
                if (refusal != NULL) return usage_error(refusal, optarg);
                request->source_text = optarg;
                break;
            }
            case OPT_TYPE:
                if (parse_type(optarg, &request->options.type) != 0)
                    return usage_error("the type must be A or AAAA: '%s'", optarg);
                break;
            case OPT_MARK:
                if (parse_mark(optarg, &request->options.mark) != 0)
                    return usage_error(
                        "the mark must be a number from 0 to 4294967295 (or 0x hex): '%s'", optarg);
                break;
            case OPT_NO_EDNS:
                request->options.flags |= DNSQ_FLAG_NO_EDNS;
                break;
            case 't':
                if (parse_timeout(optarg, &request->options.timeout_ms) != 0)
                    return usage_error(
                        "timeout must be a number of milliseconds from 0 to " TEXT_OF(
                            DNSQ_MAX_TIMEOUT_MS) ": '%s'",
                        optarg);
                /* Kept apart from the value, since "-t 0" leaves timeout_ms as it was. */
                have_timeout = 1;
                break;
            case 'f':
                line->names_file = optarg;
                break;
            case 'v':
                line->verbose = 1;
                break;
            case 'j':
                line->json = 1;
                break;
            case OPT_SERVERS:
                line->mode = MODE_SERVERS;
                break;
            case 'h':
                /* Help ends the parsing at once: a bad option before it is still refused, one
                   after it isn't looked at. */
                fputs(usage_text, stdout);
                return EXIT_FOUND;
            case OPT_VERSION:
                printf("dnsq %s\n", DNSQ_VERSION);
                return EXIT_FOUND;
            default:
                return option_error(opt, argc, argv, options);
        }
    }

    /* Names left over are refused before the options are checked together; a names file is caught
       by combination_refusal. */
    if (line->mode == MODE_SERVERS && optind != argc)
        return usage_error("--servers takes only -d DEV and -j", NULL);
    const int refused = combination_refusal(line, have_timeout);
    if (refused != -1) return refused;
    if (line->mode == MODE_SERVERS) return -1;
    if (optind == argc && line->names_file == NULL) return usage_error("missing HOST", NULL);
    /* Exactly one HOST and no -f. With -f even a single HOST counts as many names, since the file
       can add more. */
    if (optind + 1 == argc && line->names_file == NULL) {
        request->name = argv[optind];
        return -1;
    }
    line->mode = MODE_MANY_NAMES;
    /* A slice of argv, not a copy. With -f alone name_count is 0 and all names come from the file. */
    line->names = argv + optind;
    line->name_count = argc - optind;
    return -1;
}
