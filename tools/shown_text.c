/*
 * Escapes text byte by byte; the string form measures, then delegates.
 */
#include "shown_text.h"

#include <string.h>

void put_shown_bytes(FILE *out, const char *text, size_t length) {
    /* Unsigned, so 0xC3 prints as \195 even where char is signed. */
    const unsigned char *p = (const unsigned char *)text;
    const unsigned char *end = p + (length > SHOWN_MAX_BYTES ? SHOWN_MAX_BYTES : length);
    for (; p != end; ++p) {
        if (*p == '\\')
            fputs("\\\\", out);
        else if (*p < 0x20 || *p > 0x7e)
            fprintf(out, "\\%03u", (unsigned)*p);
        else
            putc(*p, out);
    }
    /* Input bytes count, not escaped output: exactly 255 gets no dots. */
    if (length > SHOWN_MAX_BYTES) fputs("...", out);
}

void put_shown(FILE *out, const char *text) {
    put_shown_bytes(out, text, strlen(text));
}
