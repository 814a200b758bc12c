/* The command's standard streams: a closed one kept closed, each message in
 * one write, and output that could not be written noticed. */
#ifndef DNSQ_TOOL_STANDARD_STREAMS_H
#define DNSQ_TOOL_STANDARD_STREAMS_H

/* Before anything is opened or written. A closed standard stream gets a
 * descriptor that fails as a closed one does (EBADF), so that no socket
 * takes its number and receives what was meant for it. Standard error is
 * buffered by line, so that each message leaves in one write and two runs
 * sharing a log don't mix their lines; standard output by line on a
 * terminal, otherwise fully, in a buffer that holds a name's lines. */
void prepare_standard_streams(void);

/* Writes out what standard output holds. 0 when all of it was written;
 * -1 once "dnsq: standard output: WHY" is on standard error (said once:
 * later calls return -1 and say nothing more). */
int flush_standard_output(void);

#endif
