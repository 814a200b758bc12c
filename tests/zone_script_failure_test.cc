// A zone shell that ends before it answers: killed, a shell error of its own
// (a fork that failed, a script it can't source), a function that isn't
// there. The lookups by device took its empty output for "no interface for
// the device" (ENXIO) and so told the wrong cause; they must tell a script
// that failed (EIO). A shell that ended normally without an answer still
// means no interface, and an answer that came is taken however the shell
// ended. dnsq_device_iface tells it as they do; dnsq_get_effect_ifaces keeps
// its 0 and empty field throughout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dnsq.h"
#include "support/outcomes.h"
#include "support/param_names.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

constexpr char kName[] = "host.test";
constexpr char kDevice[] = "lo";
// Nothing listens there: a lookup that got past the script fails at the
// server, not before it.
constexpr char kServers[] = "#Interface lan\nnameserver 127.0.0.3\n";

enum class Limit {
    kNone,
    kNoFork,     // an unprivileged uid that may start the shell, but no more
    kReadFails,  // the first read of a pipe fails (the binary wraps read)
};

// Set on a thread for its next read of a pipe to fail with EIO.
thread_local bool t_fail_pipe_read = false;

struct Row {
    const char *what;
    const char *script;  // null: no script at all
    Limit limit;
    int want;  // the lookups' errno: EIO, ENXIO, or 0 (the script's answer taken)
};

// Each function answers "lan" for lo, unless the row makes it end first.
const Row kRows[] = {
    {"killed before answering", "zone_get_iface_bydev() { kill -9 $$; echo lan; }\n", Limit::kNone,
     EIO},
    {"output closed, then killed", "zone_get_iface_bydev() { exec >&-; kill -9 $$; }\n",
     Limit::kNone, EIO},
    {"shell error status 2", "zone_get_iface_bydev() { exit 2; }\n", Limit::kNone, EIO},
    {"command that cannot run (126)", "zone_get_iface_bydev() { /dev/null; }\n", Limit::kNone, EIO},
    {"function not defined (127)", "other_function() { echo lan; }\n", Limit::kNone, EIO},
    {"script cannot be sourced", nullptr, Limit::kNone, EIO},
    {"script syntax error", "if then\n", Limit::kNone, EIO},
    {"fork inside the script fails",
     "zone_get_iface_bydev() { iface=$(echo lan); echo \"$iface\"; }\n", Limit::kNoFork, EIO},
    // The shell ends well (nothing to write, status 0): only the read tells.
    {"the output's read fails", "zone_get_iface_bydev() { :; }\n", Limit::kReadFails, EIO},

    // The answer as the script gave it.
    {"no answer, status 0", "zone_get_iface_bydev() { :; }\n", Limit::kNone, ENXIO},
    {"no answer, status 1", "zone_get_iface_bydev() { return 1; }\n", Limit::kNone, ENXIO},
    {"empty line, status 0", "zone_get_iface_bydev() { echo; }\n", Limit::kNone, ENXIO},
    {"answer, then killed", "zone_get_iface_bydev() { echo lan; kill -9 $$; }\n", Limit::kNone, 0},
    {"answer, then status 2", "zone_get_iface_bydev() { echo lan; exit 2; }\n", Limit::kNone, 0},
    {"answer with a fork under the limit", "zone_get_iface_bydev() { echo lan; }\n", Limit::kNoFork,
     0},
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.what;
}

// What one entry gave: its result (0 or -1, or whether an entry came) and
// h_errno and errno as they were right after it.
struct Got {
    bool ran = false;
    int result = 0;
    int h_error = 0;
    int sys_error = 0;
    char field[DNSQ_NAME_FIELD_SIZE] = {};
};

enum class Entry { kGethostbyname, kDeviceServers, kLookupDevice, kDeviceIface, kIfaces };
const Entry kEntries[] = {Entry::kGethostbyname, Entry::kDeviceServers, Entry::kLookupDevice,
                          Entry::kDeviceIface, Entry::kIfaces};

const char *text(Entry e) {
    switch (e) {
        case Entry::kGethostbyname:
            return "dnsq_gethostbyname";
        case Entry::kDeviceServers:
            return "dnsq_device_servers";
        case Entry::kLookupDevice:
            return "dnsq_lookup_device";
        case Entry::kDeviceIface:
            return "dnsq_device_iface";
        case Entry::kIfaces:
            return "dnsq_get_effect_ifaces";
    }
    return "?";
}

Got call(Entry e) {
    Got g;
    g.ran = true;
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    switch (e) {
        case Entry::kGethostbyname: {
            hostent *entry = dnsq_gethostbyname(kName, kDevice, nullptr, 200);
            g.h_error = h_errno;
            g.sys_error = errno;
            g.result = entry != nullptr ? 0 : -1;
            hostent_free(entry);
            break;
        }
        case Entry::kDeviceServers: {
            dnsq_addr primary, secondary;
            g.result = dnsq_device_servers(kDevice, &primary, &secondary);
            g.h_error = h_errno;
            g.sys_error = errno;
            break;
        }
        case Entry::kLookupDevice: {
            dnsq_options opts{};
            opts.size = sizeof opts;
            opts.timeout_ms = 200;
            opts.device = kDevice;
            hostent *entry = dnsq_lookup_device(kName, &opts);
            g.h_error = h_errno;
            g.sys_error = errno;
            g.result = entry != nullptr ? 0 : -1;
            hostent_free(entry);
            break;
        }
        case Entry::kDeviceIface:
            g.result = dnsq_device_iface(kDevice, g.field);
            g.h_error = h_errno;
            g.sys_error = errno;
            break;
        case Entry::kIfaces:
            g.result = dnsq_get_effect_ifaces(kDevice, g.field);
            g.h_error = h_errno;
            g.sys_error = errno;
            break;
    }
    return g;
}

// A uid of its own, so that no other process counts against its limit.
uid_t lone_uid() {
    return static_cast<uid_t>(40000 + getpid() % 20000);
}

// The limit counts threads: this process's own (an emulator may run some
// beside the program's) and the shell, but not the shell's child.
bool limit_to_the_shell() {
    FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return false;
    long threads = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "Threads: %ld", &threads) == 1) break;
    std::fclose(status);
    if (threads <= 0) return false;
    const uid_t uid = lone_uid();
    const rlimit limit{static_cast<rlim_t>(threads + 1), static_cast<rlim_t>(threads + 1)};
    return setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0 &&
           setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// Runs the entry in a child when the row limits it, so that the limit and
// the uid stay there.
Got observe(Entry e, Limit limit) {
    if (limit == Limit::kReadFails) {
        t_fail_pipe_read = true;
        Got g = call(e);
        g.ran = g.ran && !t_fail_pipe_read;  // the seam did act
        t_fail_pipe_read = false;
        return g;
    }
    if (limit == Limit::kNone) return call(e);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Got g;
        if (limit_to_the_shell()) g = call(e);
        _exit(write(fds[1], &g, sizeof g) == static_cast<ssize_t>(sizeof g) ? 0 : 1);
    }
    close(fds[1]);
    Got g;
    if (child < 0 || read(fds[0], &g, sizeof g) != static_cast<ssize_t>(sizeof g)) g = Got{};
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return g;
}

class ZoneScriptEnd : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        install_nameserver_file(kServers);
        if (GetParam().script != nullptr) {
            install_zone_script(GetParam().script);
        } else {
            unlink("/lib/zone/zone_api.sh");
        }
    }
    void TearDown() override {
        if (!sandbox_failure().empty()) return;  // never the machine's files
        remove_nameserver_file();
        unlink("/lib/zone/zone_api.sh");
    }
};

TEST_P(ZoneScriptEnd, TellsAFailedScriptFromNoInterface) {
    const Row &row = GetParam();
    if (row.limit == Limit::kNoFork && geteuid() != 0 && getenv("CI") == nullptr)
        GTEST_SKIP() << "another uid needs root";
    // qemu-user runs a thread of its own in every process, which the limit
    // counts: set for the shell alone, it stops the emulator's thread in
    // the spawned child first; one more, and the shell forks. So the fork
    // it is to fail can't be made to, a limit of emulation.
    const char *emulator = getenv("DNSQ_EMULATOR");
    if (row.limit == Limit::kNoFork && row.want != 0 && emulator != nullptr && emulator[0] != '\0')
        GTEST_SKIP() << "under emulation (" << emulator
                     << "): the process limit counts the emulator's own threads";
    for (const Entry e : kEntries) {
        SCOPED_TRACE(text(e));
        const Got g = observe(e, row.limit);
        ASSERT_TRUE(g.ran) << "the child could not take another uid and its limit";
        if (e == Entry::kIfaces) {
            // Whatever the shell did: 0, the answer or an empty field.
            EXPECT_EQ(g.result, 0);
            EXPECT_STREQ(g.field, row.want == 0 ? "lan" : "");
            EXPECT_EQ(g.sys_error, kErrnoSentinel);
            continue;
        }
        const bool sets_h_errno = e != Entry::kDeviceServers && e != Entry::kDeviceIface;
        if (e == Entry::kDeviceIface) {
            EXPECT_STREQ(g.field, row.want == 0 ? "lan" : "");
        }
        if (row.want == 0) {
            // Past the script: the closed port decides, or the servers come.
            if (!sets_h_errno) {
                EXPECT_EQ(g.result, 0) << std::strerror(g.sys_error);
            } else {
                EXPECT_EQ(g.result, -1);
                EXPECT_EQ(g.h_error, TRY_AGAIN);
                EXPECT_EQ(g.sys_error, ECONNREFUSED) << std::strerror(g.sys_error);
            }
            continue;
        }
        EXPECT_EQ(g.result, -1);
        EXPECT_EQ(g.h_error, sets_h_errno ? NETDB_INTERNAL : kHerrnoSentinel);
        EXPECT_EQ(g.sys_error, row.want)
            << "errno " << std::strerror(g.sys_error) << ", want " << std::strerror(row.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ZoneScriptEnd, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &param) {
                             return param_name(param.param.what);
                         });

}  // namespace
}  // namespace dnsq::test

extern "C" {
ssize_t __real_read(int fd, void *buf, size_t count);

ssize_t __wrap_read(int fd, void *buf, size_t count) {
    struct stat st {};
    if (dnsq::test::t_fail_pipe_read && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        dnsq::test::t_fail_pipe_read = false;
        errno = EIO;
        return -1;
    }
    return __real_read(fd, buf, count);
}
}
