/* dnsq: look a host name up the way the router's programs do, or show which
 * name servers a lookup through a device would ask. Built on the public
 * header alone. */
#include <dnsq.h>

#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef DNSQ_VERSION
#define DNSQ_VERSION "unknown"
#endif

enum { EXIT_FOUND = 0, EXIT_NOT_FOUND = 1, EXIT_USAGE = 2 };

/* The longest wait the library takes in microseconds without saturating. */
#define MAX_TIMEOUT_MS (INT32_MAX / 1000)
#define MAX_DEVICE_LEN 15

static const char usage_text[] =
    "Usage: dnsq [-d DEV] [-s ADDR] [-t MS] HOST\n"
    "       dnsq --servers [-d DEV]\n"
    "Resolve HOST to its IPv4 addresses with one DNS query per server.\n"
    "\n"
    "  -d, --device DEV   send every query through network device DEV\n"
    "  -s, --server ADDR  ask this server (dotted-quad IPv4) alone\n"
    "  -t, --timeout MS   wait at most MS milliseconds per server (0: 10 s)\n"
    "      --servers      show the interface and servers a lookup would use\n"
    "  -h, --help         show this help\n"
    "      --version      show the version\n"
    "\n"
    "Without -s, the servers are those of DEV's interface in\n"
    "/tmp/resolv.conf.auto (the first section without -d): the primary,\n"
    "then the secondary. Exit status: 0 found, 1 no address, 2 bad usage.\n";

static int usage_error(const char *fmt, const char *arg) {
    fputs("dnsq: ", stderr);
    fprintf(stderr, fmt, arg);
    fputs(" (see dnsq --help)\n", stderr);
    return EXIT_USAGE;
}

/* The option getopt_long just complained about, for the message. */
static const char *option_text(char **argv) {
    static char short_opt[3] = "-?";
    if (optopt != 0 && optopt < 256) {
        short_opt[1] = (char)optopt;
        return short_opt;
    }
    return argv[optind - 1];
}

static int parse_timeout(const char *text, int *out) {
    char *end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 0 || value > MAX_TIMEOUT_MS) return -1;
    *out = (int)value;
    return 0;
}

static const char *address_text(in_addr_t addr, char *buf, socklen_t len) {
    if (addr == 0) return "none";
    return inet_ntop(AF_INET, &addr, buf, len) != NULL ? buf : "?";
}

static int show_servers(const char *device) {
    char ifname[16] = {0};
    if (device != NULL && dnsq_get_effect_ifaces(device, ifname) == -1) {
        fprintf(stderr, "dnsq: could not ask the zone script about device '%s'\n", device);
        return EXIT_NOT_FOUND;
    }
    in_addr_t primary = 0, secondary = 0;
    int found = dnsq_get_server(&primary, &secondary, device != NULL ? ifname : NULL);
    if (device != NULL) {
        printf("device:    %s\n", device);
        printf("interface: %s\n",
               ifname[0] != '\0' ? ifname : "(none: the zone script gave no answer)");
    } else {
        printf("interface: (first section of /tmp/resolv.conf.auto)\n");
    }
    if (found == -1) {
        fprintf(stderr, "dnsq: no such interface section in /tmp/resolv.conf.auto\n");
        return EXIT_NOT_FOUND;
    }
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    printf("primary:   %s\n", address_text(primary, a, sizeof a));
    printf("secondary: %s\n", address_text(secondary, b, sizeof b));
    return EXIT_FOUND;
}

static int resolve(const char *host, const char *device, const char *server, int timeout_ms) {
    struct hostent *entry = dnsq_gethostbyname(host, device, server, timeout_ms);
    if (entry == NULL) {
        fprintf(stderr, "dnsq: %s: no result (no server answered in time, or none accepted)\n",
                host);
        return EXIT_NOT_FOUND;
    }
    int found = entry->h_addr_list[0] != NULL;
    if (found) {
        print_hostent(entry);
    } else {
        fprintf(stderr, "dnsq: %s: no address (the server answered without A records)\n", host);
    }
    hostent_free(entry);
    return found ? EXIT_FOUND : EXIT_NOT_FOUND;
}

int main(int argc, char **argv) {
    enum { OPT_SERVERS = 256, OPT_VERSION };
    static const struct option options[] = {{"device", required_argument, NULL, 'd'},
                                            {"server", required_argument, NULL, 's'},
                                            {"timeout", required_argument, NULL, 't'},
                                            {"servers", no_argument, NULL, OPT_SERVERS},
                                            {"help", no_argument, NULL, 'h'},
                                            {"version", no_argument, NULL, OPT_VERSION},
                                            {NULL, 0, NULL, 0}};
    const char *device = NULL, *server = NULL;
    int timeout_ms = 0, servers_mode = 0, have_timeout = 0, opt;

    opterr = 0;
    while ((opt = getopt_long(argc, argv, ":d:s:t:h", options, NULL)) != -1) {
        switch (opt) {
            case 'd':
                if (optarg[0] == '\0' || strlen(optarg) > MAX_DEVICE_LEN)
                    return usage_error("device name must have 1 to 15 characters: '%s'", optarg);
                device = optarg;
                break;
            case 's': {
                struct in_addr addr;
                if (inet_pton(AF_INET, optarg, &addr) != 1)
                    return usage_error("not a dotted-quad IPv4 address: '%s'", optarg);
                server = optarg;
                break;
            }
            case 't':
                if (parse_timeout(optarg, &timeout_ms) != 0)
                    return usage_error(
                        "timeout must be a number of milliseconds from 0 to "
                        "2147483: '%s'",
                        optarg);
                have_timeout = 1;
                break;
            case OPT_SERVERS:
                servers_mode = 1;
                break;
            case 'h':
                fputs(usage_text, stdout);
                return EXIT_FOUND;
            case OPT_VERSION:
                printf("dnsq %s\n", DNSQ_VERSION);
                return EXIT_FOUND;
            case ':':
                return usage_error("option needs a value: '%s'", option_text(argv));
            default:
                return usage_error("unknown option: '%s'", option_text(argv));
        }
    }

    if (servers_mode) {
        if (server != NULL || have_timeout || optind != argc)
            return usage_error("%s", "--servers takes only -d DEV");
        return show_servers(device);
    }
    if (optind == argc) return usage_error("%s", "missing HOST");
    if (optind + 1 != argc) return usage_error("one HOST only, got also '%s'", argv[optind + 1]);
    if (argv[optind][0] == '\0') return usage_error("%s", "HOST is empty");
    return resolve(argv[optind], device, server, timeout_ms);
}
