#include "config/shell_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"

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
    shell = ShellPipe{};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    UniqueFd read_end(above_standard(fds[0]));
    UniqueFd write_end(above_standard(fds[1]));
    if (!read_end.valid() || !write_end.valid()) return errno;
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    // dup2 clears close-on-exec on the shell's standard output.
    rc = posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    char sh[] = "sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;
    shell.pid = pid;
    shell.out = read_end.release();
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
