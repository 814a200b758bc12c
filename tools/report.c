#include "report.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "json_writer.h"
#include "shown_text.h"

/* The rules of dnsq_get_server, which the library applies on the whole way. */
#define FILE_REFUSAL                                                                 \
    "refused (it must be a regular file; it, each link to it and each directory on " \
    "the way must be root's or yours, and only a sticky directory may be writable by others)"

void print_addresses(FILE *out, const struct hostent *entry) {
    if (entry == NULL) return;
    for (char **addr = entry->h_addr_list; *addr != NULL; ++addr) {
        char text[INET_ADDRSTRLEN];
        fprintf(out, "%s\n", inet_ntop(AF_INET, *addr, text, sizeof text));
    }
}

/* The server asked, or (0) the servers of the configuration, when the
 * library alone knows which of them it was. */
static void put_server(FILE *out, const struct lookup_request *request, in_addr_t server) {
    char text[INET_ADDRSTRLEN];
    if (server != 0)
        fputs(inet_ntop(AF_INET, &server, text, sizeof text), out);
    else if (request->device != NULL)
        fputs("the interface's name servers", out);
    else
        fputs("the first section's name servers", out);
}

/* " at SERVER through DEVICE": where a query went. */
static void put_where(FILE *out, const struct lookup_request *request, in_addr_t server) {
    fputs(" at ", out);
    put_server(out, request, server);
    if (request->device != NULL) {
        fputs(" through ", out);
        put_shown(out, request->device);
    }
}

/* "interface wan1", or "the first section" without a device. */
static void put_section(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result) {
    if (request->device != NULL && result->ifname[0] != '\0') {
        fputs("interface ", out);
        put_shown(out, result->ifname);
    } else if (request->device != NULL) {
        /* The library's lookup read the interface, not this command. */
        fputs("the interface of ", out);
        put_shown(out, request->device);
    } else {
        fputs("the first section", out);
    }
}

int is_icmp_unreachable(int err) {
    return err == EHOSTUNREACH || err == ENETUNREACH;
}

const char *unreachable_text(int err) {
    if (err == EHOSTUNREACH) return "host unreachable";
    if (err == ENETUNREACH) return "network unreachable";
    return strerror(err);
}

/* Reasons that name the name asked for and the server that answered. */
static void write_answer_reason(FILE *out, const struct lookup_request *request,
                                const struct lookup_result *result) {
    put_shown(out, request->name);
    switch (result->outcome) {
        case OUTCOME_NODATA:
            fputs(": no address (NODATA: no A record)", out);
            break;
        case OUTCOME_NXDOMAIN:
            fputs(": not found (NXDOMAIN)", out);
            break;
        case OUTCOME_SERVFAIL:
            fputs(": server failure (SERVFAIL)", out);
            break;
        case OUTCOME_NO_RECOVERY:
            fputs(": query refused or not understood (REFUSED, FORMERR or NOTIMP)", out);
            break;
        case OUTCOME_CONNREFUSED:
            fputs(": connection refused (ICMP port unreachable)", out);
            break;
        case OUTCOME_UNREACHABLE:
            fprintf(out, is_icmp_unreachable(result->err) ? ": %s (ICMP)" : ": no answer (%s)",
                    unreachable_text(result->err));
            break;
        case OUTCOME_TRUNCATED:
            fputs(": " TRUNCATION, out);
            break;
        case OUTCOME_CONNECT_DENIED:
            fputs(": query not sent (Permission denied: " CONNECT_DENIAL ")", out);
            break;
        case OUTCOME_UNKNOWN:
            fputs(": no result (the library gave no reason)", out);
            break;
        default:
            fprintf(out, ": query not sent (%s)", strerror(result->err));
            break;
    }
    put_where(out, request, result->server);
}

void write_reason(FILE *out, const struct lookup_request *request,
                  const struct lookup_result *result) {
    switch (result->outcome) {
        case OUTCOME_NOERROR:
            return;
        case OUTCOME_TIMEOUT:
            put_shown(out, request->name);
            fputs(": no reply from ", out);
            put_server(out, request, result->server);
            if (request->device != NULL) {
                fputs(" through ", out);
                put_shown(out, request->device);
            }
            fprintf(out, " within %d ms", effective_timeout_ms(request->timeout_ms));
            return;
        case OUTCOME_NO_SUCH_DEVICE:
            put_shown(out, request->device);
            fputs(": no such device", out);
            return;
        case OUTCOME_NOT_PERMITTED:
            put_shown(out, request->device);
            fputs(": binding to the device not allowed (before Linux 5.7 it needs CAP_NET_RAW)",
                  out);
            return;
        case OUTCOME_NO_MEMORY:
            put_shown(out, request->name);
            fputs(": out of memory", out);
            return;
        case OUTCOME_ZONE_SCRIPT_FAILED:
            if (result->err == ENOENT)
                fputs(DNSQ_ZONE_SCRIPT ": could not start its shell: no " DNSQ_ZONE_SHELL, out);
            else
                fprintf(out, DNSQ_ZONE_SCRIPT ": could not start its shell (%s)",
                        strerror(result->err));
            return;
        case OUTCOME_NO_INTERFACE:
            put_shown(out, request->device);
            fputs(": no interface for this device (the zone script gave none)", out);
            return;
        case OUTCOME_NO_ZONE_SCRIPT:
            fputs("no zone script at " DNSQ_ZONE_SCRIPT, out);
            return;
        case OUTCOME_NO_FILE:
            /* Off a router, where there is no such file, a server can still be asked. */
            fputs(DNSQ_NAMESERVER_FILE ": no such file", out);
            if (request->name != NULL) fputs(" (use -s ADDR to ask a server directly)", out);
            return;
        case OUTCOME_FILE_REFUSED:
            fputs(DNSQ_NAMESERVER_FILE ": " FILE_REFUSAL, out);
            return;
        case OUTCOME_DENIED:
            fputs(DNSQ_NAMESERVER_FILE
                  ": " FILE_REFUSAL ", or a server in it is a broadcast address (-v tells which)",
                  out);
            return;
        case OUTCOME_NO_SECTION:
            fputs(DNSQ_NAMESERVER_FILE ": no section for ", out);
            if (request->device != NULL)
                put_section(out, request, result);
            else
                fputs("any interface", out);
            return;
        case OUTCOME_FILE_ERROR:
            fprintf(out, DNSQ_NAMESERVER_FILE ": %s", strerror(result->err));
            return;
        case OUTCOME_NO_SERVER:
            fputs(DNSQ_NAMESERVER_FILE ": no name server for ", out);
            put_section(out, request, result);
            return;
        default:
            write_answer_reason(out, request, result);
            return;
    }
}

void print_reason(FILE *out, const struct lookup_request *request,
                  const struct lookup_result *result) {
    if (result->outcome == OUTCOME_NOERROR) return;
    fputs("dnsq: ", out);
    write_reason(out, request, result);
    putc('\n', out);
}

void print_refused_name(FILE *out, const char *name, size_t length, const char *why) {
    fputs("dnsq: ", out);
    put_shown_bytes(out, name, length);
    fprintf(out, ": not a host name (%s)\n", why);
}

static void json_address(FILE *out, in_addr_t server) {
    char text[INET_ADDRSTRLEN];
    json_string(out, server != 0 ? inet_ntop(AF_INET, &server, text, sizeof text) : NULL);
}

static void json_reason(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result) {
    char *text = NULL;
    size_t size = 0;
    FILE *buffer = result->outcome != OUTCOME_NOERROR ? open_memstream(&text, &size) : NULL;
    if (buffer != NULL) {
        write_reason(buffer, request, result);
        if (fclose(buffer) != 0) {
            free(text);
            text = NULL;
        }
    }
    json_string(out, text);
    free(text);
}

void print_servers_json(FILE *out, const struct lookup_request *request,
                        const struct lookup_result *result) {
    fputs("{\"device\": ", out);
    json_string(out, request->device);
    fputs(", \"interface\": ", out);
    json_string(out, result->zone_asked && result->ifname[0] != '\0' ? result->ifname : NULL);
    fputs(", \"primary\": ", out);
    json_address(out, result->primary);
    fputs(", \"secondary\": ", out);
    json_address(out, result->secondary);
    fprintf(out, ", \"outcome\": \"%s\", \"reason\": ", outcome_name(result->outcome));
    json_reason(out, request, result);
    fputs("}\n", out);
}

void print_json(FILE *out, const struct lookup_request *request,
                const struct lookup_result *result) {
    fputs("{\"name\": ", out);
    json_string(out, request->name);
    fputs(", \"addresses\": [", out);
    if (result->entry != NULL) {
        for (char **addr = result->entry->h_addr_list; *addr != NULL; ++addr) {
            char text[INET_ADDRSTRLEN];
            if (addr != result->entry->h_addr_list) fputs(", ", out);
            json_string(out, inet_ntop(AF_INET, *addr, text, sizeof text));
        }
    }
    fputs("], \"interface\": ", out);
    json_string(out, result->zone_asked && result->ifname[0] != '\0' ? result->ifname : NULL);
    fputs(", \"device\": ", out);
    json_string(out, request->device);
    fputs(", \"server\": ", out);
    json_address(out, result->step_count > 0 ? result->server : 0);
    fprintf(out, ", \"outcome\": \"%s\", \"reason\": ", outcome_name(result->outcome));
    json_reason(out, request, result);
    fprintf(out, ", \"ms\": %ld, \"queries\": [", result->ms);
    for (int i = 0; i < result->step_count; ++i) {
        const struct query_step *step = &result->steps[i];
        fputs(i > 0 ? ", {\"server\": " : "{\"server\": ", out);
        json_address(out, step->server);
        fprintf(out, ", \"outcome\": \"%s\", \"ms\": %ld}", outcome_name(step->outcome), step->ms);
    }
    fputs("]}\n", out);
}
