#include "host_name.h"

#include <dnsq.h>
#include <string.h>

/* Only for the message: which rule a name that the library refused broke. */
static const char *broken_rule(const char *name) {
    size_t len = strlen(name);
    if (len > 0 && name[len - 1] == '.') --len; /* an absolute name */
    if (len == 0) return "empty";
    if (len > DNSQ_MAX_NAME_LENGTH) return "longer than 253 characters";
    size_t label = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && name[i] != '.') {
            ++label;
            continue;
        }
        if (label == 0) return "empty label";
        if (label > DNSQ_MAX_LABEL_LENGTH) return "label longer than 63 bytes";
        label = 0;
    }
    return "refused by the library";
}

const char *host_name_refusal(const char *name, size_t length) {
    if (memchr(name, '\0', length) != NULL) return "contains a NUL byte";
    /* The library ends a name at its first slash: the rest would be lost. */
    if (strchr(name, '/') != NULL) return "contains '/'";
    unsigned char question[DNSQ_QUESTION_SIZE];
    if (construct_query_field(name, question) != 0) return NULL;
    return broken_rule(name);
}
