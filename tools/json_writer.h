/* The little JSON the command writes: strings escaped so that any name
 * comes back byte for byte. */
#ifndef DNSQ_TOOL_JSON_WRITER_H
#define DNSQ_TOOL_JSON_WRITER_H

#include <stdio.h>

/* Writes `text` as a JSON string: quote and backslash escaped, every byte
 * below 0x20, 0x7f and every byte from 0x80 up as \u00XX (so that each byte
 * is one code point, U+0000 to U+00FF, and the output is plain ASCII). A
 * null pointer is written as null. */
void json_string(FILE *out, const char *text);

#endif
