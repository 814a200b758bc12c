/*
 * Escapes text byte by byte, read as unsigned so that 0xC3 gives \195, not a huge number.
 */
#include "shown_text.h"

void put_shown(FILE *out, const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p == '\\')
            fputs("\\\\", out);
        else if (*p < 0x20 || *p > 0x7e)
            fprintf(out, "\\%03u", (unsigned)*p);
        else
            putc(*p, out);
    }
}
