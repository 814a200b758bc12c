/*
 * Writes what a lookup or a reading of the configuration came to, as address lines, "dnsq:"
 * messages, ";;" progress lines or JSON objects. The words come from the outcome table's
 * templates, which one function expands for messages, progress lines and the JSON reason alike, so
 * that they agree. A null result in `told` means that only the configuration is being reported,
 * and the helpers then take outcome and errno from there. Where a step is given or was made, its
 * server and errno are the ones told.
 */
#include "report.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "address_text.h"
#include "json_writer.h"
#include "shown_text.h"

/* A null `entry` prints nothing. With a null `name` the line is the address alone; otherwise it is
   "NAME ADDRESS". */
void print_addresses(FILE *out, const struct hostent *entry, const char *name) {
    if (entry == NULL) return;
    for (char **addr = entry->h_addr_list; *addr != NULL; ++addr) {
        char text[INET6_ADDRSTRLEN];
        if (name != NULL) {
            put_shown(out, name);
            putc(' ', out);
        }
        /* A buffer of INET6_ADDRSTRLEN bytes has room for an address of either family. */
        fprintf(out, "%s\n", inet_ntop(entry->h_addrtype, *addr, text, sizeof text));
    }
}

/* Counts up to the null pointer that ends the list; a null `entry` counts as 0. */
static int address_count(const struct hostent *entry) {
    int count = 0;
    while (entry != NULL && entry->h_addr_list[count] != NULL) ++count;
    return count;
}

/* The step whose outcome a message tells: the one given, or the last. */
static const struct query_step *told_step(const struct told *told, const struct query_step *step) {
    if (step != NULL) return step;
    const struct lookup_result *r = told->result;
    /* With two steps this is steps[1], the one that settled the lookup. A lookup that ended at the
       configuration has no step, and null makes the callers fall back to the configuration. */
    return r != NULL && r->step_count > 0 ? &r->steps[r->step_count - 1] : NULL;
}

/* The server a message names: the step's; when none was asked, the one
 * of the configuration that the lookup would refuse, or the primary. */
static const dnsq_addr *told_server(const struct told *told, const struct query_step *step) {
    const struct configuration *c = told->config;
    if (step != NULL) return configured_server(c, step->server);
    const dnsq_addr *source = &told->request->options.source;
    /* The primary is tested first, so it is named when both servers are unfit. If only the
       secondary lacks a scope or differs in family from the source, the message names the
       secondary. */
    if (lacks_scope(&c->primary) || family_differs(source, &c->primary)) return &c->primary;
    if (lacks_scope(&c->secondary) || family_differs(source, &c->secondary)) return &c->secondary;
    return &c->primary;
}

/* The narrowest source wins: the step's errno, then the lookup's, then the configuration's.
   Reading the global errno here would be wrong, since output calls may have changed it. */
static int told_err(const struct told *told, const struct query_step *step) {
    if (step != NULL) return step->err;
    return told->result != NULL ? told->result->err : told->config->err;
}

static void put_server(FILE *out, const struct told *told, const struct query_step *step) {
    char text[ADDRESS_TEXT_SIZE];
    put_shown(out, address_text(told_server(told, step), text));
}

static void put_device_tail(FILE *out, const struct told *told) {
    if (told->request->device == NULL) return;
    fputs(" through ", out);
    put_shown(out, told->request->device);
}

/* Has fixed words for the two usual errnos, and the system's text for others. */
static const char *unreachable_text(int err) {
    if (err == EHOSTUNREACH) return "host unreachable";
    if (err == ENETUNREACH) return "network unreachable";
    return strerror(err);
}

static void put_section(FILE *out, const struct told *told, const char *without_device) {
    if (told->request->device == NULL) {
        fputs(without_device, out);
        return;
    }
    fputs("interface ", out);
    put_shown(out, told->config->ifname);
}

/* Writes `template` (see outcome.h) about the lookup, or about `step` of it
 * when `step` is not null. */
static void fill(FILE *out, const char *template, const struct told *told,
                 const struct query_step *step) {
    const struct lookup_request *request = told->request;
    for (const char *p = template; *p != '\0'; ++p) {
        if (*p != '%') {
            putc(*p, out);
            continue;
        }
        /* Moves on to the letter, and the loop's own step then passes it. A template must not end
           in a lone '%': the terminator would be taken for the letter and the loop would run past
           the end. */
        switch (*++p) {
            case 'N':
                put_shown(out, told->name);
                break;
            case 'S':
                put_server(out, told, step);
                break;
            case 'W':
                fputs(" at ", out);
                put_server(out, told, step);
                put_device_tail(out, told);
                break;
            case 'V':
                put_device_tail(out, told);
                break;
            case 'D':
                put_shown(out, request->device != NULL ? request->device : "");
                break;
            case 'T':
                fprintf(out, "%d", effective_timeout_ms(request));
                break;
            case 'E':
                fputs(strerror(told_err(told, step)), out);
                break;
            case 'U':
                fputs(unreachable_text(told_err(told, step)), out);
                break;
            case 'Y':
                fputs(record_type_text(request), out);
                break;
            case 'M':
                fprintf(out, "0x%x", (unsigned)request->options.mark);
                break;
            case 'R':
                put_shown(out, request->source_text != NULL ? request->source_text : "");
                break;
            case 'I':
                put_section(out, told, "the first section");
                break;
            case 'J':
                put_section(out, told, "any interface");
                break;
            case 'H':
                /* Off a router, where there is no such file, a server can
                 * still be asked; --servers asks none. */
                if (told->name != NULL) fputs(" (use -s ADDR to ask a server directly)", out);
                break;
            case 'C': {
                /* Reads `result` without a null check, so %C belongs only in templates used for a
                   lookup, such as the detail of NOERROR. The count gives "1 address", but "0
                   addresses" and "2 addresses". */
                const int count = address_count(told->result->entry);
                fprintf(out, "%d address%s", count, count == 1 ? "" : "es");
                break;
            }
            /* Writes the character itself, which is how "%%" becomes one '%': "%S%%DEV" gives the
               server, then "%DEV". */
            default:
                putc(*p, out);
                break;
        }
    }
}

/* A lookup's outcome takes precedence; the configuration's is used when no lookup was made. */
static enum outcome told_outcome(const struct told *told) {
    return told->result != NULL ? told->result->outcome : told->config->outcome;
}

/* Leaves out the prefix and the newline, so that print_reason and json_reason can share it. */
static void write_reason(FILE *out, const struct told *told) {
    const char *reason = outcome_row(told_outcome(told))->reason;
    if (reason != NULL) fill(out, reason, told, told_step(told, NULL));
}

void print_reason(FILE *out, const struct told *told) {
    /* Tested before the prefix is written, or a success would leave a line with only "dnsq: " on
       it. */
    if (outcome_row(told_outcome(told))->reason == NULL) return;
    fputs("dnsq: ", out);
    write_reason(out, told);
    putc('\n', out);
}

void print_refused_name(FILE *out, const char *name, size_t length, const char *why) {
    fputs("dnsq: ", out);
    /* Goes by `length` because the name may hold a NUL, at which a string function would stop. */
    put_shown_bytes(out, name, length);
    fprintf(out, ": not a host name (%s)\n", why);
}

void tell_configuration(FILE *out, const struct told *told) {
    const struct lookup_request *request = told->request;
    const struct configuration *c = told->config;
    /* This line tells how a device was turned into an interface, so it is left out when the
       request names its own server. */
    if (request->device != NULL && request->server_text == NULL) {
        fputs(";; device ", out);
        put_shown(out, request->device);
        if (c->ifname[0] != '\0') {
            fputs(": interface ", out);
            put_shown(out, c->ifname);
        } else {
            fputs(": no interface", out);
        }
        /* Both strings carry the line's newline, so the line ends here in either case. */
        fputs(c->outcome == OUTCOME_NO_ZONE_SCRIPT ? " (no " DNSQ_ZONE_SCRIPT ")\n"
                                                   : " (" DNSQ_ZONE_SCRIPT ")\n",
              out);
    }
    /* Until the file has been read there are no servers to show. */
    if (!c->file_read) return;
    char a[ADDRESS_TEXT_SIZE], b[ADDRESS_TEXT_SIZE];
    if (request->device != NULL) {
        fputs(";; interface ", out);
        put_shown(out, c->ifname);
        putc(':', out);
    } else {
        fputs(";; first section:", out);
    }
    fputs(" primary ", out);
    put_shown(out, address_text(&c->primary, a));
    fputs(", secondary ", out);
    put_shown(out, address_text(&c->secondary, b));
    fputs(" (" DNSQ_NAMESERVER_FILE ")\n", out);
}

/* `step` must point into the steps of `told->result`, since the step before it is read through
   step[-1]. */
void tell_step(FILE *out, const struct told *told, const struct query_step *step, int name_it) {
    fputs(";; ", out);
    if (name_it) {
        put_shown(out, told->name);
        fputs(": ", out);
    }
    fputs("query ", out);
    put_server(out, told, step);
    put_device_tail(out, told);
    /* The retry that a FORMERR, NOTIMP or BADVERS to an OPT record asks for. */
    const struct query_step *first = &told->result->steps[0];
    /* The test against `first` keeps step[-1] inside the array. Steps to server 0 with EDNS and
       then to server 0 without it mark the second as a retry; a second step to server 1 isn't
       marked, as that is a failover. */
    if (!step->edns && step != first && step[-1].edns && step[-1].server == step->server)
        fputs(" again without EDNS", out);
    fputs(": ", out);
    const struct outcome_row *row = outcome_row(step->outcome);
    fputs(row->token, out);
    /* The detail follows the token directly and brings its own separator: NOERROR with two
       addresses in 12 ms reads "NOERROR, 2 addresses, 12 ms". */
    fill(out, row->detail, told, step);
    fprintf(out, ", %ld ms\n", step->ms);
}

static void json_address(FILE *out, const dnsq_addr *addr) {
    char text[ADDRESS_TEXT_SIZE];
    /* The family AF_UNSPEC marks an address that was not set, and json_string then gets a null
       pointer in place of text. */
    json_string(out, addr->sa.sa_family != AF_UNSPEC ? address_text(addr, text) : NULL);
}

static void json_reason(FILE *out, const struct told *told) {
    char *text = NULL;
    size_t size = 0;
    /* A memory stream lets the template code write as it does to a file, while the finished text
       can still be quoted as one JSON string. It isn't opened when the outcome has no reason. */
    FILE *buffer =
        outcome_row(told_outcome(told))->reason != NULL ? open_memstream(&text, &size) : NULL;
    if (buffer != NULL) {
        write_reason(buffer, told);
        /* `text` may be read only after the stream is closed, which flushes it and sets the
           pointer. If closing fails, the partial text is dropped. */
        if (fclose(buffer) != 0) {
            free(text);
            text = NULL;
        }
    }
    /* `text` is null here when there was no reason or the buffer failed, so a lack of memory costs
       the reason but leaves the object whole. */
    json_string(out, text);
    free(text);
}

static const char *json_interface(const struct told *told) {
    /* Gives a name only if the script was asked and its answer wasn't empty. */
    return told->config->zone_asked && told->config->ifname[0] != '\0' ? told->config->ifname
                                                                       : NULL;
}

void print_servers_json(FILE *out, const struct told *told) {
    fputs("{\"device\": ", out);
    json_string(out, told->request->device);
    fputs(", \"interface\": ", out);
    json_string(out, json_interface(told));
    fputs(", \"primary\": ", out);
    json_address(out, &told->config->primary);
    fputs(", \"secondary\": ", out);
    json_address(out, &told->config->secondary);
    /* The token is written without escaping, which works because it is fixed text from the table,
       unlike names and devices. */
    fprintf(out, ", \"outcome\": \"%s\", \"reason\": ", outcome_row(told_outcome(told))->token);
    json_reason(out, told);
    fputs("}\n", out);
}

/* Needs a non-null `result`. The object ends with a newline and has none between its fields, so
   that each lookup takes one line. */
void print_json(FILE *out, const struct told *told) {
    const struct lookup_result *r = told->result;
    fputs("{\"name\": ", out);
    json_string(out, told->name);
    fprintf(out, ", \"type\": \"%s\", \"addresses\": [", record_type_text(told->request));
    /* Without an entry the array stays empty, so "addresses" is present for a failed lookup too. */
    if (r->entry != NULL) {
        for (char **addr = r->entry->h_addr_list; *addr != NULL; ++addr) {
            char text[INET6_ADDRSTRLEN];
            if (addr != r->entry->h_addr_list) fputs(", ", out);
            json_string(out, inet_ntop(r->entry->h_addrtype, *addr, text, sizeof text));
        }
    }
    fputs("], \"interface\": ", out);
    json_string(out, json_interface(told));
    fputs(", \"device\": ", out);
    json_string(out, told->request->device);
    fputs(", \"server\": ", out);
    /* The server reported is that of the last query, after any failover; it is null when the
       lookup ended before a query was made. */
    const struct query_step *last = told_step(told, NULL);
    if (last != NULL)
        json_address(out, configured_server(told->config, last->server));
    else
        fputs("null", out);
    fprintf(out, ", \"outcome\": \"%s\", \"reason\": ", outcome_row(r->outcome)->token);
    json_reason(out, told);
    fprintf(out, ", \"ms\": %ld, \"queries\": [", r->ms);
    /* The queries appear in the order made, so a failover or a retry without EDNS can be followed.
       With no steps the array is empty. */
    for (int i = 0; i < r->step_count; ++i) {
        const struct query_step *step = &r->steps[i];
        fputs(i > 0 ? ", {\"server\": " : "{\"server\": ", out);
        json_address(out, configured_server(told->config, step->server));
        fprintf(out, ", \"edns\": %s, \"outcome\": \"%s\", \"ms\": %ld}",
                step->edns ? "true" : "false", outcome_row(step->outcome)->token, step->ms);
    }
    fputs("]}\n", out);
}
