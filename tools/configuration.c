/*
 * Works out which servers a lookup asks and records how far it got. With -s the given address
 * becomes the primary and nothing is read; otherwise the device, if any, is turned into an
 * interface name, which then picks the section of the name-server file. The first step that fails
 * sets the outcome and its errno, and the later ones are skipped. A source address is compared
 * with the servers last, once they are known.
 */
#include "configuration.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "address_text.h"

int effective_timeout_ms(const struct lookup_request *request) {
    return request->options.timeout_ms == 0 ? DNSQ_DEFAULT_TIMEOUT_MS : request->options.timeout_ms;
}

const char *record_type_text(const struct lookup_request *request) {
    return request->options.type == DNSQ_TYPE_AAAA ? "AAAA" : "A";
}

const dnsq_addr *configured_server(const struct configuration *config, int index) {
    return index == 0 ? &config->primary : &config->secondary;
}

/* The zone script's step: the interface of the device. */
static enum outcome read_interface(const char *device, struct configuration *config) {
    if (dnsq_device_iface(device, config->ifname) == 0) {
        config->zone_asked = 1;
        return OUTCOME_NOERROR;
    }
    /* Saved at once, because access() below may change errno. */
    config->err = errno;
    /* Only EIO and ENXIO count as the script having been asked; with any other error zone_asked
       stays 0. */
    if (config->err != EIO && config->err != ENXIO)
        return config->err == ENOENT ? OUTCOME_NO_SHELL : OUTCOME_ZONE_SCRIPT_FAILED;
    config->zone_asked = 1;
    /* A script that isn't there fails as one that can't be sourced: only
     * its file tells the two apart. */
    if (access(DNSQ_ZONE_SCRIPT, F_OK) != 0) return OUTCOME_NO_ZONE_SCRIPT;
    return config->err == EIO ? OUTCOME_ZONE_SCRIPT_DIED : OUTCOME_NO_INTERFACE;
}

static enum outcome servers_from_files(const struct lookup_request *request,
                                       struct configuration *config) {
    if (request->device != NULL) {
        const enum outcome zone = read_interface(request->device, config);
        if (zone != OUTCOME_NOERROR) return zone;
    }
    if (dnsq_get_servers(&config->primary, &config->secondary,
                         request->device != NULL ? config->ifname : NULL) == -1) {
        config->err = errno;
        return file_outcome(config->err);
    }
    config->file_read = 1;
    /* One server of the two is enough to go on. */
    if (config->primary.sa.sa_family == AF_UNSPEC && config->secondary.sa.sa_family == AF_UNSPEC) {
        config->err = EINVAL;
        return OUTCOME_NO_SERVER;
    }
    /* The lookup takes a link-local server's scope from its device; with
     * none, it would refuse the server. */
    if (request->device == NULL &&
        (lacks_scope(&config->primary) || lacks_scope(&config->secondary))) {
        config->err = EINVAL;
        return OUTCOME_NO_SCOPE;
    }
    return OUTCOME_NOERROR;
}

int family_differs(const dnsq_addr *source, const dnsq_addr *server) {
    /* An address without a family differs from nothing, so a missing source or secondary passes. */
    return source->sa.sa_family != AF_UNSPEC && server->sa.sa_family != AF_UNSPEC &&
           server->sa.sa_family != source->sa.sa_family;
}

void read_configuration(const struct lookup_request *request, struct configuration *config) {
    /* With -s nothing sets the outcome: it stays the zero written here, which must equal
       OUTCOME_NOERROR for the source to be checked. */
    memset(config, 0, sizeof *config);
    if (request->server_text != NULL)
        config->primary = request->server;
    else
        config->outcome = servers_from_files(request, config);
    if (config->outcome != OUTCOME_NOERROR) return;
    const dnsq_addr *source = &request->options.source;
    /* With -s the secondary is still zeroed, so the primary alone decides. */
    if (family_differs(source, &config->primary) || family_differs(source, &config->secondary)) {
        config->outcome = OUTCOME_SOURCE_FAMILY;
        config->err = EINVAL;
    }
}
