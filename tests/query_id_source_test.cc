// Where the query identifier comes from when the kernel has no getrandom
// (before Linux 3.17) or its pool isn't ready yet (early boot): a seccomp
// filter makes getrandom fail as such a kernel would, in a child process,
// and the lookup must still work, from /dev/urandom. With no source at all
// it must fail, never fall back to something predictable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dnsq.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_ARM;
#elif defined(__mips__) && defined(__MIPSEB__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_MIPS;
#elif defined(__mips__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_MIPSEL;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#else
#define DNSQ_NO_AUDIT_ARCH 1
#endif

// Makes getrandom fail with `err` for this thread and its children from now on.
bool fail_getrandom_with(int err) {
#ifdef DNSQ_NO_AUDIT_ARCH
    (void)err;
    return false;
#else
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & 0xFFFF)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#endif
}

// What became of the getrandom filter in the child: it may not reach the
// kernel (under user-mode emulation the kernel sees the emulator's calls).
enum ChildStatus {
    kLookupOk = 0,
    kLookupFailed = 1,
    kNoFilter = 2,
    kFilterNotSeen = 3,
    kNoMount = 4,
};

// Runs one transaction in a child whose getrandom fails with `err`, and,
// when `hide_urandom`, whose /dev/urandom reads nothing.
int lookup_in_child(in_addr_t server, int err, bool hide_urandom) {
    const pid_t child = fork();
    if (child == 0) {
        if (hide_urandom) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("/dev/null", "/dev/urandom", nullptr, MS_BIND, nullptr) != 0)
                _exit(kNoMount);
        }
        if (!fail_getrandom_with(err)) _exit(kNoFilter);
        unsigned char probe[2];
        if (syscall(SYS_getrandom, probe, sizeof probe, 0) != -1 || errno != err)
            _exit(kFilterNotSeen);
        hostent *entry = dnsq_get_hostent_by_name_with_timeout("a.b", server, 2000000, nullptr);
        const bool ok = entry != nullptr && entry->h_addr_list[0] != nullptr;
        const bool failed_locally = entry == nullptr && h_errno == NETDB_INTERNAL;
        hostent_free(entry);
        _exit(ok ? kLookupOk : failed_locally ? kLookupFailed : 9);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class QueryIdSourceTest : public ScriptedServerTest {
  protected:
    void SetUpInSandbox() override { server_->always({answer({"10.0.0.1"})}); }

    void skip_unless_filtered(int status) {
        if (status != kNoFilter && status != kFilterNotSeen) return;
        // qemu-user passes a filter on to the host kernel, where it meets
        // the emulator's own system calls, not the program's: a limit of
        // emulation. Anywhere else, under CI, the filter must work.
        const char *emulator = std::getenv("DNSQ_EMULATOR");
        if (emulator != nullptr && emulator[0] != '\0') {
            GTEST_SKIP() << "under emulation (" << emulator
                         << "): a seccomp filter sees the emulator's host system calls, "
                            "not the program's: status "
                         << status;
        }
        if (std::getenv("CI") != nullptr) {
            FAIL() << "a seccomp filter on getrandom does not reach the kernel: status " << status;
        }
        GTEST_SKIP() << "a seccomp filter on getrandom does not reach the kernel here "
                        "(no seccomp?): status "
                     << status;
    }
};

TEST_F(QueryIdSourceTest, WithoutGetrandomTheIdComesFromUrandom) {
    for (const int err : {ENOSYS, EAGAIN}) {
        SCOPED_TRACE(std::strerror(err));
        const int status = lookup_in_child(server_->address(), err, false);
        skip_unless_filtered(status);
        if (IsSkipped() || HasFatalFailure())
            return;  // a helper's skip or FAIL does not end the test
        EXPECT_EQ(status, kLookupOk);
    }
    EXPECT_EQ(server_->wait_for_queries(2, std::chrono::milliseconds(1000)).size(), 2u);
}

TEST_F(QueryIdSourceTest, WithNoRandomSourceNothingIsSent) {
    const int status = lookup_in_child(server_->address(), ENOSYS, true);
    skip_unless_filtered(status);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(status, kNoMount);
    EXPECT_EQ(status, kLookupFailed);
    EXPECT_EQ(server_->queries().size(), 0u);
}

// Only an old kernel (ENOSYS) or a pool not ready yet (EAGAIN) sends the
// draw to /dev/urandom. Any other refusal, such as a policy's EPERM, is the
// random source failing, and the lookup fails with it, urandom or not.
TEST_F(QueryIdSourceTest, AnyOtherGetrandomErrorFailsTheLookup) {
    const int status = lookup_in_child(server_->address(), EPERM, false);
    skip_unless_filtered(status);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(status, kLookupFailed);
    EXPECT_EQ(server_->queries().size(), 0u);
}

}  // namespace
}  // namespace dnsq::test
