// Why a call gave no result, told through h_errno and errno: every row of
// the table in dnsq.h, provoked for real through the public functions, inside
// the sandbox, against scripted servers on 127.0.0.1 (primary) and 127.0.0.2
// (secondary), a closed port on 127.0.0.3, and a name-server file and zone
// script of the test's own. Both variables hold a sentinel before each call,
// so that no value left over from an earlier call can pass. Both are the C
// library's (h_errno through __h_errno_location), so the library needs
// nothing beside libc for them; exports_test.sh checks its NEEDED entries.
// Out of memory is left to alloc_failure_test, which can make it happen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/long_names.h"
#include "support/outcomes.h"
#include "support/param_names.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/steps.h"

namespace dnsq::test {
namespace {

// Expected-value markers: the sentinel must still be there; anything goes.
constexpr int kUntouched = -1000;
constexpr int kAny = -1001;

constexpr char kPrimary[] = "127.0.0.1";
constexpr char kSecondary[] = "127.0.0.2";
constexpr char kClosed[] = "127.0.0.3";  // nothing listens there
constexpr char kName[] = "host.test";
constexpr char kServersPath[] = "/tmp/resolv.conf.auto";
// Short waits: only the silent cases spend them.
constexpr int kTimeoutMs = 200;
constexpr std::int32_t kTimeoutUs = kTimeoutMs * 1000;

// Device lo belongs to interface lan; the script knows no other device,
// and dies when asked about "gone".
constexpr char kZoneScript[] = R"(zone_get_iface_bydev() {
    case "$1" in
        lo) echo lan ;;
        gone) kill -9 $$ ;;
    esac
}
zone_get_effect_devices() { echo lo; }
)";

// What a call gave.
enum class Result {
    kAddress,    // an entry holding an address, or status 0
    kNoAddress,  // an entry holding none
    kNothing,    // a null entry, or status -1
    kNotRun,     // the child could not set the case up
};

const char *text(Result r) {
    switch (r) {
        case Result::kAddress:
            return "an address (or 0)";
        case Result::kNoAddress:
            return "an entry without address";
        case Result::kNothing:
            return "no result";
        case Result::kNotRun:
            return "not run: the child's set-up failed";
    }
    return "?";
}

struct Got {
    Result result = Result::kNotRun;
    int h_error = 0;
    int sys_error = 0;
};

// Reads both variables before anything else can touch them (the argument is
// the library's return value, evaluated first), then releases the entry.
Got got(hostent *entry) {
    const Got g{entry == nullptr                   ? Result::kNothing
                : entry->h_addr_list[0] != nullptr ? Result::kAddress
                                                   : Result::kNoAddress,
                h_errno, errno};
    hostent_free(entry);
    return g;
}
Got got(int status) {
    return {status == 0 ? Result::kAddress : Result::kNothing, h_errno, errno};
}

Got observe(const std::function<Got()> &call) {
    h_errno = kHerrnoSentinel;
    errno = kErrnoSentinel;
    return call();
}

// Runs the call in a child process, after `prepare` there (which returns
// false when it could not change what it must), so that what it changes in
// the process stays in the child.
Got observe_in_child(const std::function<bool()> &prepare, const std::function<Got()> &call) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Got g;
        if (prepare()) g = observe(call);
        const bool sent = write(fds[1], &g, sizeof g) == static_cast<ssize_t>(sizeof g);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    Got g;
    if (child < 0 || read(fds[0], &g, sizeof g) != static_cast<ssize_t>(sizeof g)) g = Got{};
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return g;
}

// No descriptor can be made: the limit is the lowest free one.
bool no_descriptor_left() {
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return false;
    close(lowest_free);
    rlimit tight{};
    if (getrlimit(RLIMIT_NOFILE, &tight) != 0) return false;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    return setrlimit(RLIMIT_NOFILE, &tight) == 0;
}

// Drops CAP_NET_RAW from the effective set, and checks that it is gone.
bool without_cap_net_raw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    data[CAP_NET_RAW / 32].effective &= ~bit;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_NET_RAW / 32].effective & bit) == 0;
}

// Kernels since 5.7 let any process bind a socket to a device once;
// CAP_NET_RAW is only asked to change a binding, which the library never
// does. There the EPERM row can't be provoked, and the check is instead that
// the lookup goes through without the capability.
bool kernel_binds_without_cap_net_raw() {
    utsname u{};
    if (uname(&u) != 0) return false;
    int major = 0;
    int minor = 0;
    if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 7);
}

const std::string kName254 = dotted_name(254);
const std::string kLabel64 = "www." + std::string(64, 'a') + ".test";
constexpr char kDevice16[] = "abcdefghijklmnop";

// Where the call is made, and with what.
enum class Entry {
    kTransaction,    // dnsq_get_hostent_by_name_with_timeout(name, server, device)
    kLookup,         // dnsq_gethostbyname(name, device, server)
    kGetServer,      // dnsq_get_server for section `name`
    kGetServerNull,  // the same with a null secondary location
    kIfaces,         // dnsq_get_effect_ifaces(name, field)
    kIfacesNull,     // the same with a null field
    kDevices,        // dnsq_get_effect_devices(name, field)
};

struct Call {
    Entry entry;
    const char *name = kName;
    const char *device = nullptr;
    const char *server = nullptr;  // text; the transaction takes it converted
};

// Done in a child process just before the call, and undone with it.
enum class Child { kNone, kNoDescriptorLeft, kNoCapNetRaw };

constexpr char kLanServers[] = "#Interface lan\nnameserver 127.0.0.1\nnameserver 127.0.0.2\n";

// How the cause is provoked: what the servers do, the name-server file's
// body (null: no file) and its mode.
struct Scene {
    Step primary = {};
    Step secondary = {};
    const char *servers = kLanServers;
    mode_t mode = 0644;
    Child child = Child::kNone;
};

struct Expect {
    Result result;
    int h_error;    // kUntouched: h_errno keeps its sentinel
    int sys_error;  // kUntouched: errno keeps its sentinel; kAny: not checked
};

struct Case {
    const char *cause;
    Scene scene;
    Call call;
    Expect expect;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.cause;
}

Got make(const Call &c) {
    char field[DNSQ_NAME_FIELD_SIZE];
    in_addr_t primary = 0;
    in_addr_t secondary = 0;
    switch (c.entry) {
        case Entry::kTransaction:
            return got(dnsq_get_hostent_by_name_with_timeout(c.name, inet_addr(c.server),
                                                             kTimeoutUs, c.device));
        case Entry::kLookup:
            return got(dnsq_gethostbyname(c.name, c.device, c.server, kTimeoutMs));
        case Entry::kGetServer:
            return got(dnsq_get_server(&primary, &secondary, c.name));
        case Entry::kGetServerNull:
            return got(dnsq_get_server(&primary, nullptr, c.name));
        case Entry::kIfaces:
            return got(dnsq_get_effect_ifaces(c.name, field));
        case Entry::kIfacesNull:
            return got(dnsq_get_effect_ifaces(c.name, nullptr));
        case Entry::kDevices:
            return got(dnsq_get_effect_devices(c.name, field));
    }
    return {};
}

std::vector<Case> cases() {
    using enum Entry;
    using enum Result;
    const Step answers = addresses("192.0.2.7");
    const Step nxdomain = rcode(3);
    const Step servfail = rcode(2);
    const char *no_file = nullptr;
    const char *lan_primary_only = "#Interface lan\nnameserver 127.0.0.1\n";
    const bool binds = kernel_binds_without_cap_net_raw();
    return {
        // The server's answer decides: errno is 0 for an RCODE, and left
        // alone when there is an entry.
        {"transaction: A records",
         {answers},
         {kTransaction, kName, nullptr, kPrimary},
         {kAddress, 0, kUntouched}},
        {"transaction: no A record",
         {Step{answer({})}},
         {kTransaction, kName, nullptr, kPrimary},
         {kNoAddress, NO_DATA, kUntouched}},
        {"transaction: NXDOMAIN",
         {nxdomain},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, HOST_NOT_FOUND, 0}},
        {"transaction: SERVFAIL",
         {servfail},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, TRY_AGAIN, 0}},
        {"transaction: FORMERR",
         {rcode(1)},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, NO_RECOVERY, 0}},
        {"transaction: NOTIMP",
         {rcode(4)},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, NO_RECOVERY, 0}},
        {"transaction: REFUSED",
         {rcode(5)},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, NO_RECOVERY, 0}},
        {"transaction: truncated without A record",
         {truncated()},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, TRY_AGAIN, EMSGSIZE}},
        {"transaction: no reply in time",
         {silent()},
         {kTransaction, kName, nullptr, kPrimary},
         {kNothing, TRY_AGAIN, ETIMEDOUT}},
        {"transaction: closed port",
         {},
         {kTransaction, kName, nullptr, kClosed},
         {kNothing, TRY_AGAIN, ECONNREFUSED}},

        // Refused before anything is sent.
        {"transaction: null name",
         {answers},
         {kTransaction, nullptr, nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: empty name",
         {answers},
         {kTransaction, "", nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: name of 254 characters",
         {answers},
         {kTransaction, kName254.c_str(), nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: empty label",
         {answers},
         {kTransaction, "a..b", nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: label of 64",
         {answers},
         {kTransaction, kLabel64.c_str(), nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: device of 16 characters",
         {answers},
         {kTransaction, kName, kDevice16, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: server 0",
         {answers},
         {kTransaction, kName, nullptr, "0.0.0.0"},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"transaction: no such device",
         {answers},
         {kTransaction, kName, "nosuchdev0", kPrimary},
         {kNothing, NETDB_INTERNAL, ENODEV}},
        {"transaction: device binding without CAP_NET_RAW",
         {.primary = answers, .child = Child::kNoCapNetRaw},
         {kTransaction, kName, "lo", kPrimary},
         binds ? Expect{kAddress, 0, kUntouched} : Expect{kNothing, NETDB_INTERNAL, EPERM}},

        // The lookup with a server of its own.
        {"lookup: A records from the given server",
         {answers, {}, no_file},
         {kLookup, kName, nullptr, kPrimary},
         {kAddress, 0, kUntouched}},
        {"lookup: null name",
         {answers},
         {kLookup, nullptr, nullptr, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"lookup: server text 0.0.0.0",
         {answers},
         {kLookup, kName, nullptr, "0.0.0.0"},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"lookup: server text that is no address",
         {answers},
         {kLookup, kName, nullptr, "not-an-address"},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"lookup: device of 16 characters",
         {answers},
         {kLookup, kName, kDevice16, kPrimary},
         {kNothing, NETDB_INTERNAL, EINVAL}},

        // The lookup through the zone script and the name-server file.
        {"lookup: A records through device and file",
         {answers},
         {kLookup, kName, "lo"},
         {kAddress, 0, kUntouched}},
        {"lookup: the zone script's shell can't start",
         {.primary = answers, .child = Child::kNoDescriptorLeft},
         {kLookup, kName, "lo"},
         {kNothing, NETDB_INTERNAL, EMFILE}},
        {"lookup: no interface for the device",
         {answers},
         {kLookup, kName, "eth7"},
         {kNothing, NETDB_INTERNAL, ENXIO}},
        {"lookup: the zone script dies before answering",
         {answers},
         {kLookup, kName, "gone"},
         {kNothing, NETDB_INTERNAL, EIO}},
        {"lookup: no name-server file",
         {answers, {}, no_file},
         {kLookup},
         {kNothing, NETDB_INTERNAL, ENOENT}},
        {"lookup: name-server file writable by others",
         {answers, {}, kLanServers, 0666},
         {kLookup},
         {kNothing, NETDB_INTERNAL, EACCES}},
        {"lookup: no section for the interface",
         {answers, {}, "#Interface wan\nnameserver 127.0.0.1\n"},
         {kLookup, kName, "lo"},
         {kNothing, NETDB_INTERNAL, ENODATA}},
        {"lookup: a section without servers",
         {answers, {}, "#Interface lan\n"},
         {kLookup, kName, "lo"},
         {kNothing, NETDB_INTERNAL, EINVAL}},

        {"lookup: device of 16 characters, no server",
         {answers},
         {kLookup, kName, kDevice16},
         {kNothing, NETDB_INTERNAL, EINVAL}},
        {"lookup: empty label, no name-server file",
         {answers, {}, no_file},
         {kLookup, "a..b"},
         {kNothing, NETDB_INTERNAL, EINVAL}},

        // The outcome told is the last server's.
        {"lookup: primary silent, secondary NXDOMAIN",
         {silent(), nxdomain},
         {kLookup, kName, "lo"},
         {kNothing, HOST_NOT_FOUND, 0}},
        {"lookup: primary NXDOMAIN, secondary silent",
         {nxdomain, silent()},
         {kLookup, kName, "lo"},
         {kNothing, TRY_AGAIN, ETIMEDOUT}},
        {"lookup: primary NXDOMAIN, no secondary",
         {nxdomain, answers, lan_primary_only},
         {kLookup, kName, "lo"},
         {kNothing, HOST_NOT_FOUND, 0}},
        // Step{} for no server, not bare braces: GCC 12 at -O2 takes the
        // temporary's std::function for uninitialized then.
        {"lookup: primary a closed port, secondary 0",
         {Step{}, answers, "#Interface lan\nnameserver 127.0.0.3\nnameserver 0.0.0.0\n"},
         {kLookup, kName, "lo"},
         {kNothing, TRY_AGAIN, ECONNREFUSED}},
        {"lookup: primary SERVFAIL, secondary answers",
         {servfail, answers},
         {kLookup, kName, "lo"},
         {kAddress, 0, kUntouched}},
        {"lookup: primary truncated without A record, secondary answers",
         {truncated(), answers},
         {kLookup, kName, "lo"},
         {kAddress, 0, kUntouched}},
        {"lookup: both truncated without A record",
         {truncated(), truncated()},
         {kLookup, kName, "lo"},
         {kNothing, TRY_AGAIN, EMSGSIZE}},
        {"lookup: primary silent, secondary answers",
         {silent(), answers},
         {kLookup, kName, "lo"},
         {kAddress, 0, kUntouched}},
        {"lookup: primary a closed port, secondary answers",
         {Step{}, answers, "#Interface lan\nnameserver 127.0.0.3\nnameserver 127.0.0.2\n"},
         {kLookup, kName, "lo"},
         {kAddress, 0, kUntouched}},

        // errno alone, on -1; h_errno is not theirs to set.
        {"get_server: a section", {}, {kGetServer, "lan"}, {kAddress, kUntouched, kUntouched}},
        {"get_server: null location", {}, {kGetServerNull, "lan"}, {kNothing, kUntouched, EINVAL}},
        {"get_server: no file",
         {{}, {}, no_file},
         {kGetServer, "lan"},
         {kNothing, kUntouched, ENOENT}},
        {"get_server: file writable by group",
         {{}, {}, kLanServers, 0664},
         {kGetServer, "lan"},
         {kNothing, kUntouched, EACCES}},
        {"get_server: no section", {}, {kGetServer, "wan9"}, {kNothing, kUntouched, ENODATA}},
        {"ifaces: an answer", {}, {kIfaces, "lo"}, {kAddress, kUntouched, kUntouched}},
        {"ifaces: null device", {}, {kIfaces, nullptr}, {kNothing, kUntouched, EINVAL}},
        {"ifaces: null field", {}, {kIfacesNull, "lo"}, {kNothing, kUntouched, EINVAL}},
        {"ifaces: the shell can't start",
         {.child = Child::kNoDescriptorLeft},
         {kIfaces, "lo"},
         {kNothing, kUntouched, EMFILE}},
        {"devices: null name", {}, {kDevices, nullptr}, {kNothing, kUntouched, EINVAL}},
        {"devices: the shell can't start",
         {.child = Child::kNoDescriptorLeft},
         {kDevices, "wan"},
         {kNothing, kUntouched, EMFILE}},
    };
}

class Servers : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        install_zone_script(kZoneScript);
        primary_ = std::make_unique<ScriptedServer>(server_on(kPrimary));
        secondary_ = std::make_unique<ScriptedServer>(server_on(kSecondary));
        ASSERT_EQ(primary_->error(), "");
        ASSERT_EQ(secondary_->error(), "");
    }
    void TearDown() override {
        if (!sandbox_failure().empty()) return;  // never the machine's files
        remove_nameserver_file();
        unlink("/lib/zone/zone_api.sh");
    }

    static void install(const Scene &scene) {
        remove_nameserver_file();
        if (scene.servers == nullptr) return;
        install_nameserver_file(scene.servers);
        ASSERT_EQ(chmod(kServersPath, scene.mode), 0) << std::strerror(errno);
    }

    std::unique_ptr<ScriptedServer> primary_;
    std::unique_ptr<ScriptedServer> secondary_;
};

class FailureReason : public Servers, public testing::WithParamInterface<Case> {};

TEST_P(FailureReason, IsToldByHerrnoAndErrno) {
    const Case &c = GetParam();
    install(c.scene);
    primary_->always(c.scene.primary);
    secondary_->always(c.scene.secondary);
    const auto call = [&c] { return make(c.call); };
    Got g;
    switch (c.scene.child) {
        case Child::kNone:
            g = observe(call);
            break;
        case Child::kNoDescriptorLeft:
            g = observe_in_child(no_descriptor_left, call);
            break;
        case Child::kNoCapNetRaw:
            g = observe_in_child(without_cap_net_raw, call);
            break;
    }
    ASSERT_NE(g.result, Result::kNotRun);
    const Expect &want = c.expect;
    EXPECT_EQ(g.result, want.result) << "got " << text(g.result) << ", want " << text(want.result);
    EXPECT_EQ(g.h_error, want.h_error == kUntouched ? kHerrnoSentinel : want.h_error);
    if (want.sys_error != kAny) {
        EXPECT_EQ(g.sys_error, want.sys_error == kUntouched ? kErrnoSentinel : want.sys_error)
            << "errno " << std::strerror(g.sys_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailureReason, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) {
                             return param_name(param.param.cause);
                         });

// Two lookups fail at the same time for different causes; each thread sees
// its own. The NXDOMAIN one ends first and reads its values only once the
// silent one has stored its own too.
TEST_F(Servers, EachThreadSeesItsOwnReason) {
    // Both are in flight at once: the NXDOMAIN comes after a while.
    Step late_nxdomain = rcode(3);
    late_nxdomain.delay = std::chrono::milliseconds(100);
    primary_->always(late_nxdomain);
    secondary_->always(silent());
    Got nxdomain;
    Got timeout;
    std::atomic<bool> timeout_done{false};
    std::thread first([&] {
        h_errno = kHerrnoSentinel;
        errno = kErrnoSentinel;
        hostent *entry = dnsq_gethostbyname(kName, nullptr, kPrimary, 2000);
        while (!timeout_done.load()) std::this_thread::yield();
        nxdomain = got(entry);
    });
    std::thread second([&] {
        timeout = observe([] { return make({Entry::kLookup, kName, nullptr, kSecondary}); });
        timeout_done.store(true);
    });
    first.join();
    second.join();
    EXPECT_EQ(nxdomain.result, Result::kNothing);
    EXPECT_EQ(nxdomain.h_error, HOST_NOT_FOUND);
    EXPECT_EQ(nxdomain.sys_error, 0);
    EXPECT_EQ(timeout.result, Result::kNothing);
    EXPECT_EQ(timeout.h_error, TRY_AGAIN);
    EXPECT_EQ(timeout.sys_error, ETIMEDOUT);
}

}  // namespace
}  // namespace dnsq::test
