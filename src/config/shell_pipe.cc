#include "config/shell_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "dnsq.h"

extern char **environ;

// glibc 2.34 and later can close the caller's other descriptors in the child;
// elsewhere the shell keeps those that are not close-on-exec.
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
#define DNSQ_SPAWN_CLOSEFROM 1
#endif
#endif

namespace dnsq::config {
namespace {

// Moves a descriptor that sits on 0, 1 or 2 (the caller closed its own)
// above them, so that the shell's standard streams stay its own.
int above_standard(int fd) noexcept {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// The shell starts with no signal blocked or ignored, whatever the caller
// did: with SIGCHLD blocked dash's `wait` never returns, and with SIGPIPE
// ignored a script that writes on after its answer never ends.
int clean_signals(posix_spawnattr_t &attr) noexcept {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(
            &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    return rc;
}

// Standard output onto the pipe (dup2 clears its close-on-exec), then every
// descriptor above the standard three closed, the pipe's own ends included.
int pipe_onto_stdout(posix_spawn_file_actions_t &actions, int write_end) noexcept {
    int rc = posix_spawn_file_actions_adddup2(&actions, write_end, STDOUT_FILENO);
#ifdef DNSQ_SPAWN_CLOSEFROM
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    return rc;
}

}  // namespace

int start_shell(const char *command, ShellPipe &shell) noexcept {
    shell = ShellPipe{};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    UniqueFd read_end(above_standard(fds[0]));
    UniqueFd write_end(above_standard(fds[1]));
    if (!read_end.valid() || !write_end.valid()) return errno;
    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return rc;
    posix_spawn_file_actions_t actions;
    rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        posix_spawnattr_destroy(&attr);
        return rc;
    }
    rc = clean_signals(attr);
    if (rc == 0) rc = pipe_onto_stdout(actions, write_end.get());
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, DNSQ_ZONE_SHELL, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc;
    shell.pid = pid;
    shell.out = read_end.release();
    return 0;
}

int end_shell(ShellPipe &shell) noexcept {
    if (shell.out >= 0) ::close(shell.out);
    int status = -1;
    if (shell.pid > 0) {
        int got = 0;
        pid_t waited;
        while ((waited = ::waitpid(shell.pid, &got, 0)) < 0 && errno == EINTR) {
        }
        if (waited == shell.pid) status = got;
    }
    shell = ShellPipe{};
    return status;
}

}  // namespace dnsq::config
