/* Text from outside (the network, the zone script, the file, the command
 * line) as a line meant to be read may show it: a terminal gets no byte
 * that it could take for a control. */
#ifndef DNSQ_TOOL_SHOWN_TEXT_H
#define DNSQ_TOOL_SHOWN_TEXT_H

#include <stdio.h>

/* Writes `text` with every byte outside printable ASCII as \DDD, three
 * decimal digits as in DNS presentation form (so UTF-8 too: "é" is
 * \195\169), and a backslash as \\, so that the escapes can't be forged. */
void put_shown(FILE *out, const char *text);

#endif
