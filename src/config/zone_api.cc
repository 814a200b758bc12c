#include "config/zone_api.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "config/shell_pipe.h"
#include "config/zone_command.h"

namespace dnsq::config {
namespace {

// Room for the part of the answer line that is looked at.
constexpr std::size_t kAnswerSize = 64;

// The platform's own callers build the whole command in 128 bytes: what
// ". /lib/zone/zone_api.sh && <function> " leaves of 127 characters is the
// name's room, 79 beside the 20-character function and 76 beside the
// 23-character one. The same cut keeps the script's view of a name the same.
constexpr ZoneQuery kIfaceOfDevice{"zone_get_iface_bydev", 79};
constexpr ZoneQuery kDeviceInEffect{"zone_get_effect_devices", 76};

// Reads the first line of the answer into `line`, without its newline (at
// most kAnswerSize - 1 characters); an answer that ends without one keeps
// all its characters. Reading stops at the newline. A signal during the
// read reads again: it must not cut the answer short. Returns 0, or the
// errno of a read that failed (what was read before it is kept).
int read_answer_line(int fd, char (&line)[kAnswerSize]) noexcept {
    std::size_t len = 0;
    int failed = 0;
    while (len + 1 < kAnswerSize) {
        const ssize_t got = ::read(fd, line + len, kAnswerSize - 1 - len);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = errno;
        if (got <= 0) break;
        const std::size_t end = len + static_cast<std::size_t>(got);
        while (len < end && line[len] != '\n') ++len;
        if (len < end) break;  // at the newline, which the terminator replaces
    }
    line[len] = '\0';
    return failed;
}

// Whether a shell that gave no answer failed rather than knew none: the
// read failed, a signal ended it, or it exited with a status the shell
// keeps for its own errors (2: a script it can't source, a syntax error, a
// fork that failed; 126 and 127: a command it can't run or can't find;
// above 128: a command a signal ended). A status that can't be had (the
// caller ignores SIGCHLD, or reaped the shell) tells nothing.
bool shell_failed(int read_error, int wait_status) noexcept {
    if (read_error != 0) return true;
    if (wait_status == -1) return false;
    if (WIFSIGNALED(wait_status)) return true;
    const int code = WEXITSTATUS(wait_status);
    return code == 2 || code >= 126;
}

// The text, then NUL bytes to the end of the field; byte 15 is always NUL,
// so at most 15 characters are kept.
void fill_name_field(char *field, const char *text) noexcept {
    std::size_t k = 0;
    for (; k + 1 < kNameFieldSize && text[k] != '\0'; ++k) field[k] = text[k];
    for (; k < kNameFieldSize; ++k) field[k] = '\0';
}

// ask_zone_script, also telling in `failed` (0 or EIO) whether the shell
// failed; that counts only where it gave no answer.
int ask(const ZoneQuery &query, const char *name, char *result, int &err, int &failed) noexcept {
    failed = 0;
    if (name == nullptr || result == nullptr) {
        err = EINVAL;
        return -1;
    }
    char command[kZoneCommandSize];
    if (!build_zone_command(query.function, name, query.name_room, command)) {
        err = EINVAL;
        return -1;
    }

    ShellPipe shell;
    if (const int start_error = start_shell(command, shell); start_error != 0) {
        err = start_error;
        return -1;
    }
    char answer[kAnswerSize];
    const int read_error = read_answer_line(shell.out, answer);
    fill_name_field(result, answer);
    const int status = end_shell(shell);
    if (shell_failed(read_error, status)) failed = EIO;
    return 0;
}

}  // namespace

// The answer is taken as it came, whatever the shell's end: only a lookup
// asks why there was none.
int ask_zone_script(const ZoneQuery &query, const char *name, char *result, int &err) noexcept {
    int failed = 0;
    return ask(query, name, result, err, failed);
}

int iface_of_device(const char *device, char *result, int &err) noexcept {
    return ask_zone_script(kIfaceOfDevice, device, result, err);
}

int device_in_effect(const char *name, char *result, int &err) noexcept {
    return ask_zone_script(kDeviceInEffect, name, result, err);
}

int lookup_iface_of_device(const char *device, char *result, int &err) noexcept {
    int failed = 0;
    if (ask(kIfaceOfDevice, device, result, err, failed) == -1) return -1;
    if (result[0] != '\0') return 0;
    err = failed != 0 ? failed : ENXIO;  // failed, or knows no interface for it
    return -1;
}

}  // namespace dnsq::config
