/*
 * Writes a C string to a stream as one JSON value, byte by byte, without a buffer.
 */
#include "json_writer.h"

void json_string(FILE *out, const char *text) {
    if (text == NULL) {
        fputs("null", out);
        return;
    }
    putc('"', out);
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') {
            putc('\\', out);
            putc(*p, out);
        } else if (*p < 0x20 || *p >= 0x7f) {
            fprintf(out, "\\u%04x", (unsigned)*p);
        } else {
            putc(*p, out);
        }
    }
    putc('"', out);
}
