// Which owners and modes of the name-server file are trusted, through
// dnsq_get_server: a row per mode bit and a row per owner, each for a caller
// that is root and for one whose effective user is not. Only the file's own
// owner and mode vary; it lies in the sandbox's /tmp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dnsq.h"
#include "support/sandbox.h"

namespace {

using dnsq::test::install_nameserver_file;
using dnsq::test::remove_nameserver_file;

constexpr char kPath[] = "/tmp/resolv.conf.auto";
constexpr uid_t kCaller = 1234;  // the effective user of a caller that is not root
constexpr uid_t kStranger = 4321;

enum Result { kRead = 0, kRefused = 1, kOther = 2 };

// dnsq_get_server for the wan section, as kRead (the file's server came
// back), kRefused (-1, EACCES) or kOther.
Result ask() {
    in_addr_t primary = 1, secondary = 1;
    errno = 0;
    const int rc = dnsq_get_server(&primary, &secondary, "wan");
    if (rc == 0 && primary == inet_addr("192.0.2.1")) return kRead;
    if (rc == -1 && errno == EACCES && primary == 0) return kRefused;
    return kOther;
}

// The same from a child whose effective user is `euid` (its real user
// stays root, so a check of the real user instead would tell).
Result ask_as(uid_t euid) {
    if (euid == geteuid()) return ask();
    const pid_t pid = fork();
    if (pid == 0) _exit(seteuid(euid) == 0 ? ask() : 3);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kOther;
    return WEXITSTATUS(status) <= kOther ? static_cast<Result>(WEXITSTATUS(status)) : kOther;
}

const char *text(Result r) {
    return r == kRead ? "read" : r == kRefused ? "refused" : "other";
}

class NameserverFileOwnerMode : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        install_nameserver_file("#Interface wan\nnameserver 192.0.2.1\n");
        // A user namespace of one uid has no second user to give it to.
        if (geteuid() != 0 || chown(kPath, kStranger, 0) != 0) {
            if (std::getenv("CI") != nullptr) FAIL() << "needs root: " << std::strerror(errno);
            GTEST_SKIP() << "needs root, to give the file to other users";
        }
    }
    void TearDown() override {
        if (!dnsq::test::sandbox_failure().empty()) return;  // never the machine's /tmp
        remove_nameserver_file();
    }
    static void make(uid_t owner, mode_t mode) {
        ASSERT_EQ(chown(kPath, owner, 0), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(kPath, mode), 0)
            << std::strerror(errno);  // after chown, which clears set-id bits
    }
};

// Only write permission for group or others makes the file untrusted; no
// other bit counts, the set-id and sticky bits included.
TEST_F(NameserverFileOwnerMode, OnlyTheGroupAndOtherWriteBitsAreRefused) {
    const struct {
        const char *bit;
        mode_t mode;
    } bits[] = {
        {"set-user-id", S_ISUID}, {"set-group-id", S_ISGID}, {"sticky", S_ISVTX},
        {"owner read", S_IRUSR},  {"owner write", S_IWUSR},  {"owner exec", S_IXUSR},
        {"group read", S_IRGRP},  {"group write", S_IWGRP},  {"group exec", S_IXGRP},
        {"other read", S_IROTH},  {"other write", S_IWOTH},  {"other exec", S_IXOTH},
    };
    for (const auto &b : bits) {
        const bool refused = b.mode == S_IWGRP || b.mode == S_IWOTH;
        for (const uid_t caller : {uid_t{0}, kCaller}) {
            SCOPED_TRACE(testing::Message() << b.bit << ", caller uid " << caller);
            // The caller's own file, so that the one bit decides; a reader
            // that is not root needs the owner's read bit.
            ASSERT_NO_FATAL_FAILURE(make(caller, S_IRUSR | b.mode));
            EXPECT_STREQ(text(ask_as(caller)), refused ? "refused" : "read");
        }
    }
}

// Root's file and the caller's own are trusted; another user's is not, even
// with no write bit but the owner's.
TEST_F(NameserverFileOwnerMode, OnlyRootAndTheCallerMayOwnIt) {
    const struct {
        uid_t caller;
        uid_t owner;
        bool read;
    } cases[] = {
        {0, 0, true},
        {0, kCaller, false},
        {kCaller, 0, true},
        {kCaller, kCaller, true},
        {kCaller, kStranger, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "caller uid " << c.caller << ", owner " << c.owner);
        ASSERT_NO_FATAL_FAILURE(make(c.owner, 0644));
        EXPECT_STREQ(text(ask_as(c.caller)), c.read ? "read" : "refused");
    }
}

}  // namespace
