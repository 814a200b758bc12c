/* Text from outside (the network, the zone script, the file, the command
 * line) as a line meant to be read may show it: a terminal gets no byte
 * that it could take for a control. */
#ifndef DNSQ_TOOL_SHOWN_TEXT_H
#define DNSQ_TOOL_SHOWN_TEXT_H

#include <stddef.h>
#include <stdio.h>

/* The most of a text a line shows: a name that can be sent (253
 * characters and a final dot) is shown whole; a longer text is cut, so
 * that a message stays one line of one write. */
#define SHOWN_MAX_BYTES 255

/* Writes the `length` bytes at `text` with every byte outside printable
 * ASCII as \DDD, three decimal digits as in DNS presentation form (so UTF-8
 * too: "é" is \195\169; a NUL \000), and a backslash as \\, so that the
 * escapes can't be forged. Past SHOWN_MAX_BYTES, "..." stands for the rest. */
void put_shown_bytes(FILE *out, const char *text, size_t length);

/* The same for a string. */
void put_shown(FILE *out, const char *text);

#endif
