// The zone script's shell with its standard output on a pipe: what
// popen(command, "re") gives, started by hand. musl's popen has every child
// close the descriptors of the other popen streams, and a stream that
// another thread is closing at that moment fails the start with EBADF, so a
// library called from many threads can't use it.
#pragma once

#include <sys/types.h>

namespace dnsq::config {

struct ShellPipe {
    pid_t pid = -1;
    int out = -1;  // read end, close-on-exec
};

// Starts `DNSQ_ZONE_SHELL -c command` (/bin/sh). 0, or the errno of the failure.
int start_shell(const char *command, ShellPipe &shell) noexcept;

// Closes the read end and waits for the shell. Returns its wait status, or
// -1 when it can't be had (the caller ignores SIGCHLD, or reaped the shell
// itself); errno may change.
int end_shell(ShellPipe &shell) noexcept;

}  // namespace dnsq::config
