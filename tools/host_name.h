/* Whether a host name can be sent as it is, and if not, why. */
#ifndef DNSQ_TOOL_HOST_NAME_H
#define DNSQ_TOOL_HOST_NAME_H

#include <stddef.h>

/* Null when the library would send the `length` bytes at `name` whole (a
 * NUL among them would end the name early); otherwise the reason, for a
 * message such as "not a host name (empty label)". */
const char *host_name_refusal(const char *name, size_t length);

#endif
