#include "config/shell_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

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

}  // namespace

int start_shell(const char *command, ShellPipe &shell) noexcept {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    fds[0] = above_standard(fds[0]);
    fds[1] = above_standard(fds[1]);
    int rc = fds[0] < 0 || fds[1] < 0 ? errno : 0;
    posix_spawn_file_actions_t actions;
    if (rc == 0) rc = posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
        // dup2 clears close-on-exec on the shell's standard output.
        rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char sh[] = "sh", dash_c[] = "-c";
        char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
        if (rc == 0) rc = posix_spawn(&shell.pid, "/bin/sh", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (fds[1] >= 0) ::close(fds[1]);
    if (rc != 0) {
        if (fds[0] >= 0) ::close(fds[0]);
        shell = ShellPipe{};
        return rc;
    }
    shell.out = fds[0];
    return 0;
}

void end_shell(ShellPipe &shell) noexcept {
    if (shell.out >= 0) ::close(shell.out);
    if (shell.pid > 0) {
        while (::waitpid(shell.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    shell = ShellPipe{};
}

}  // namespace dnsq::config
