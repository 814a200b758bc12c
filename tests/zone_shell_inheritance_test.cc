// What the zone script's shell takes over from its caller: no signal mask,
// no ignored signal, no descriptor beyond its standard three. Each query runs
// in a child process of its own that first puts the caller's state in place,
// so nothing of it leaks into other tests; a query that hangs is ended with
// the shell it started (both share the child's process group).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "dnsq.h"
#include "support/sandbox.h"

namespace {

// Far beyond what one query takes under emulation; a shell that inherited the
// fault never ends by itself.
constexpr int kBoundMs = 15000;

struct Outcome {
    bool finished = false;  // the query returned within the bound
    int rc = -1;
    std::string field;  // the result field up to its first NUL
};

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs `caller_state` and then one interface query for eth0 in a child.
Outcome query_in_child(const std::function<void()> &caller_state) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        setpgid(0, 0);
        close(report[0]);
        // Out of the way of the low descriptors the setup may take.
        const int out = fcntl(report[1], F_DUPFD_CLOEXEC, 200);
        close(report[1]);
        caller_state();
        char field[16] = {};
        char message[1 + sizeof field];
        message[0] = dnsq_get_effect_ifaces("eth0", field) == 0 ? '0' : '1';
        std::memcpy(message + 1, field, sizeof field);
        _exit(write(out, message, sizeof message) == static_cast<ssize_t>(sizeof message) ? 0 : 1);
    }
    setpgid(pid, pid);  // either side may run first
    close(report[1]);
    Outcome outcome;
    char message[17] = {};
    ssize_t got = 0;
    for (const long long deadline = now_ms() + kBoundMs; now_ms() < deadline;) {
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline - now_ms())) > 0) {
            got = read(report[0], message, sizeof message);
            break;
        }
    }
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof message)) kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (got == static_cast<ssize_t>(sizeof message)) {
        outcome.finished = true;
        outcome.rc = message[0] == '0' ? 0 : -1;
        outcome.field.assign(message + 1, strnlen(message + 1, 16));
    }
    kill(-pid, SIGKILL);  // whatever the shell left behind
    return outcome;
}

class ZoneShellState : public testing::Test {
  protected:
    void SetUp() override { DNSQ_REQUIRE_SANDBOX(); }
    void TearDown() override {
        if (!dnsq::test::sandbox_failure().empty()) return;  // never the machine's files
        unlink("/lib/zone/zone_api.sh");
        unlink("/tmp/survived");
    }
    static void script(const std::string &body) {
        dnsq::test::install_zone_script("zone_get_iface_bydev() {\n" + body + "\n}\n");
    }
};

// dash waits for a background job by waiting for SIGCHLD; with the caller's
// full mask it never came.
TEST_F(ZoneShellState, ABlockedCallerStillGetsTheAnswer) {
    script("(:) & wait; echo wan1");
    const Outcome outcome = query_in_child([] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    });
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.rc, 0);
    EXPECT_EQ(outcome.field, "wan1");
}

// Once the answer is read the pipe is closed; only SIGPIPE stops a script
// that goes on writing, and a shell that ignores it loops forever.
TEST_F(ZoneShellState, AChattyScriptEndsWhenTheCallerIgnoresSigpipe) {
    script("echo wan1; while :; do echo more; done");
    const Outcome outcome = query_in_child([] { signal(SIGPIPE, SIG_IGN); });
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.field, "wan1");
}

// Any signal the caller ignores is the shell's to act on again: a script
// that signals itself after its answer goes no further.
TEST_F(ZoneShellState, SignalsTheCallerIgnoresActAgainInTheShell) {
    for (const char *name : {"HUP", "INT", "TERM", "USR1", "ALRM"}) {
        SCOPED_TRACE(name);
        unlink("/tmp/survived");
        script(std::string("echo wan1; kill -") + name + " $$; : > /tmp/survived");
        const Outcome outcome = query_in_child([] {
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_IGN);
        });
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.field, "wan1");
        EXPECT_NE(access("/tmp/survived", F_OK), 0) << "the shell outlived its own SIG" << name;
    }
}

// Where the C library can close the rest in the child (glibc 2.34 and
// later), the script sees none of the caller's inheritable descriptors, the
// lowest one included.
TEST_F(ZoneShellState, TheScriptCannotReadTheCallersDescriptors) {
    bool can_close = false;
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
    can_close = true;
#endif
#endif
    if (!can_close) GTEST_SKIP() << "this C library can't close descriptors in a spawned child";
    dnsq::test::write_file("/tmp/secret", "the caller's secret\n");
    for (const int fd : {3, 77}) {
        SCOPED_TRACE(fd);
        // dash redirects single-digit descriptors only; cat opens any.
        script("cat /proc/self/fd/" + std::to_string(fd) + " 2>/dev/null || echo closed");
        const Outcome outcome = query_in_child([fd] {
            const int secret = open("/tmp/secret", O_RDONLY);  // inheritable on purpose
            if (secret != fd) {
                dup2(secret, fd);
                close(secret);
            }
        });
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.rc, 0);
        EXPECT_EQ(outcome.field, "closed");
    }
    unlink("/tmp/secret");
}

// A caller that closed its standard descriptors: the pipe lands on 0 and 1
// and is moved above them, so that the shell's standard output is the pipe
// and not closed at exec, and the moved ends are still close-on-exec, so
// that a program another thread starts meanwhile holds none of them.
TEST_F(ZoneShellState, ACallerWithoutStandardDescriptorsStillGetsTheAnswer) {
    script("sleep 0.3; echo wan1");
    unlink("/tmp/inheritable");
    const Outcome outcome = query_in_child([] {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        // Looks at the pipes that appear while the query runs.
        std::thread([] {
            for (int tries = 0; tries < 100; ++tries) {
                usleep(2000);
                for (int fd = 0; fd < 10; ++fd) {
                    char target[64] = {};
                    const std::string link = "/proc/self/fd/" + std::to_string(fd);
                    const int flags = fcntl(fd, F_GETFD);
                    if (flags >= 0 && (flags & FD_CLOEXEC) == 0 &&
                        readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                        std::strncmp(target, "pipe:", 5) == 0)
                        close(open("/tmp/inheritable", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                }
            }
        }).detach();
    });
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.rc, 0);
    EXPECT_EQ(outcome.field, "wan1");
    EXPECT_NE(access("/tmp/inheritable", F_OK), 0) << "an inheritable pipe was seen";
    unlink("/tmp/inheritable");
}

}  // namespace
