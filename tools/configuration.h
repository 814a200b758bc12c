/* The servers a lookup asks: those of -s, or those of the interface that
 * the zone script gives for the device, from the name-server file. Read
 * step by step, so that the step that failed is known, not guessed. */
#ifndef DNSQ_TOOL_CONFIGURATION_H
#define DNSQ_TOOL_CONFIGURATION_H

#include "outcome.h"
#include "request.h"

struct configuration {
    int zone_asked; /* the zone script gave ifname */
    char ifname[DNSQ_NAME_FIELD_SIZE];
    int file_read; /* the file gave primary and secondary */
    dnsq_addr primary, secondary;
    enum outcome outcome; /* OUTCOME_NOERROR when there are servers to ask */
    int err;              /* the errno behind it, 0 if none */
};

void read_configuration(const struct lookup_request *request, struct configuration *config);

/* Whether `server` is of another family than `source`, when both are
 * given: the library refuses a lookup with such a server. */
int family_differs(const dnsq_addr *source, const dnsq_addr *server);

/* The configuration's server `index` (0 the primary, 1 the secondary). */
const dnsq_addr *configured_server(const struct configuration *config, int index);

#endif
