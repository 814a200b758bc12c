// The way to the name-server file, read through dnsq_get_server inside the
// sandbox. /tmp is open to every user, so each link followed and each
// directory passed must be root's or the caller's, and the file must be
// neither a terminal, a FIFO nor a file of procfs or sysfs; links that root
// placed are followed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "dnsq.h"
#include "support/files.h"
#include "support/nameserver_fixture.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

void make_dir(const std::string &path, mode_t mode, uid_t owner = 0) {
    must(mkdir(path.c_str(), 0700), "mkdir " + path);
    must(chown(path.c_str(), owner, owner), "chown " + path);
    must(chmod(path.c_str(), mode), "chmod " + path);  // after chown, which may clear bits
}

void make_file(const std::string &path, const std::string &body, uid_t owner = 0) {
    write_file(path, body);
    must(chown(path.c_str(), owner, owner), "chown " + path);
}

void make_link(const std::string &target, const std::string &path, uid_t owner = 0) {
    must(symlink(target.c_str(), path.c_str()), "symlink " + path);
    must(lchown(path.c_str(), owner, owner), "lchown " + path);
}

struct Outcome {
    int result;
    int err;
    in_addr_t primary;
};

Outcome lookup() {
    in_addr_t primary = 1;
    in_addr_t secondary = 1;
    errno = 0;
    const int result = dnsq_get_server(&primary, &secondary, "wan");
    return {result, errno, primary};
}

// The lookup made with `euid` as the effective user, in a child so that the
// test keeps its own.
Outcome lookup_as(uid_t euid) {
    if (euid == 0) return lookup();
    int fds[2];
    must(pipe2(fds, O_CLOEXEC), "pipe");
    const pid_t child = fork();
    if (child == 0) {
        Outcome out{-9, errno, 0};
        if (seteuid(euid) == 0) out = lookup();
        _exit(write(fds[1], &out, sizeof out) == sizeof out ? 0 : 1);
    }
    close(fds[1]);
    Outcome out{-8, 0, 0};
    if (read(fds[0], &out, sizeof out) != sizeof out) out.result = -7;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return out;
}

std::string text(in_addr_t addr) {
    in_addr a{addr};
    return inet_ntoa(a);
}

class NameserverPath : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        clear_fixtures();
        make_dir(kWork, 0755);
    }
    void TearDown() override {
        if (sandbox_failure().empty()) clear_fixtures();
    }
};

struct Way {
    const char *what;
    std::function<void()> make;  // builds the way below kWork and links kPath to it
    int result;
    int err;  // for -1
    uid_t euid = 0;
};

// One row per condition: the owner of a link, the owner and each write bit
// of a directory, the sticky bit, the file system, the bound on links, and
// the ways that root (or the caller) may place the file.
TEST_F(NameserverPath, EachLinkAndDirectoryOnTheWayIsRootsOrTheCallers) {
    const std::string w = kWork;
    const auto file_in_dir = [w](mode_t mode, uid_t owner) {
        make_dir(w + "/d", mode, owner);
        make_file(w + "/d/servers", kOurs);
        make_link(w + "/d/servers", kPath);
    };
    // kPath, then links l1, l2, ... up to `links` in all, to the file.
    const auto chain = [w](int links) {
        make_file(w + "/servers", kOurs);
        std::string next = w + "/servers";
        for (int i = 1; i < links; ++i) {
            make_link(next, w + "/l" + std::to_string(i));
            next = w + "/l" + std::to_string(i);
        }
        make_link(next, kPath);
    };
    const Way ways[] = {
        {"root's link into a root-made directory", [&] { file_in_dir(0755, 0); }, 0, 0},
        {"two hops of root's links",
         [&] {
             make_file(w + "/servers", kOurs);
             make_link(w + "/servers", w + "/hop");
             make_link(w + "/hop", kPath);
         },
         0, 0},
        {"root's relative link, up and down again",
         [&] {
             make_file(w + "/servers", kOurs);
             make_link("../tmp/./w//servers", kPath);
         },
         0, 0},
        {"root's directory link, as /var to /tmp, relative",
         [&] {
             make_dir(w + "/real", 0755);
             make_file(w + "/real/servers", kOurs);
             make_link("real", w + "/var");
             make_link(w + "/var/servers", kPath);
         },
         0, 0},
        // The kernel follows a link in a directory that is not sticky,
        // whatever fs.protected_symlinks says.
        {"another user's link in a root directory",
         [&] {
             make_file(w + "/servers", kOurs);
             make_link(w + "/servers", kPath, kOther);
         },
         -1, EACCES},
        {"another user's link as the second hop",
         [&] {
             make_file(w + "/servers", kOurs);
             make_link(w + "/servers", w + "/hop", kOther);
             make_link(w + "/hop", kPath);
         },
         -1, EACCES},
        // Made before the platform made it at boot: whatever is inside is
        // the other user's to choose, whoever owns it.
        {"a directory another user made, holding their link",
         [&] {
             make_file(w + "/planted", kTheirs);
             make_dir(w + "/d", 0755, kOther);
             make_link(w + "/planted", w + "/d/servers", kOther);
             make_link(w + "/d/servers", kPath);
         },
         -1, EACCES},
        {"a directory another user made, holding their file",
         [&] {
             make_dir(w + "/d", 0755, kOther);
             make_file(w + "/d/servers", kTheirs, kOther);
             make_link(w + "/d/servers", kPath);
         },
         -1, EACCES},
        {"a directory another user made, holding root's file", [&] { file_in_dir(0755, kOther); },
         -1, EACCES},
        {"a group-writable directory", [&] { file_in_dir(0775, 0); }, -1, EACCES},
        {"an other-writable directory", [&] { file_in_dir(0757, 0); }, -1, EACCES},
        {"a sticky directory open to all, as /tmp", [&] { file_in_dir(01777, 0); }, 0, 0},
        {"an other-writable directory higher up",
         [&] {
             make_dir(w + "/open", 0757);
             make_dir(w + "/open/d", 0755);
             make_file(w + "/open/d/servers", kOurs);
             make_link(w + "/open/d/servers", kPath);
         },
         -1, EACCES},
        // A hard link is judged by its inode, not by who placed the name:
        // where others may write, a user may keep a link to an old copy of
        // root's file and link it back once the manager has removed the
        // file. Root makes the links here, as a stand-in for that user
        // where fs.protected_hardlinks=1 would stop them.
        {"a second hard link, the name in /tmp",
         [&] {
             make_file(w + "/kept", kOurs);
             must(link((w + "/kept").c_str(), kPath), "link");
         },
         -1, EACCES},
        {"a second hard link in a sticky directory open to all",
         [&] {
             file_in_dir(01777, 0);
             must(link((w + "/d/servers").c_str(), (w + "/d/kept").c_str()), "link");
         },
         -1, EACCES},
        {"a second hard link in a sticky group-writable directory",
         [&] {
             file_in_dir(01770, 0);
             must(link((w + "/d/servers").c_str(), (w + "/d/kept").c_str()), "link");
         },
         -1, EACCES},
        {"a second hard link where only root writes",
         [&] {
             file_in_dir(0755, 0);
             must(link((w + "/d/servers").c_str(), (w + "/d/kept").c_str()), "link");
         },
         0, 0},
        {"a second hard link, the other name where others write",
         [&] {
             make_dir(w + "/open", 01777);
             file_in_dir(0755, 0);
             must(link((w + "/d/servers").c_str(), (w + "/open/kept").c_str()), "link");
         },
         0, 0},
        // Only the file system tells these from root's own files.
        {"a root file on procfs", [&] { make_link("/proc/self/cmdline", kPath); }, -1, EACCES},
        {"a root file on sysfs", [&] { make_link("/sys/kernel/uevent_seqnum", kPath); }, -1,
         EACCES},
        {"40 links", [&] { chain(40); }, 0, 0},
        {"41 links", [&] { chain(41); }, -1, ELOOP},
        // The caller's own links, directories and file count as root's do,
        // and another user's still don't.
        {"the caller's own way",
         [&] {
             make_dir(w + "/d", 0755, kOther);
             make_file(w + "/d/servers", kOurs, kOther);
             make_link(w + "/d/servers", w + "/d/hop", kOther);
             make_link(w + "/d/hop", kPath, kOther);
         },
         0, 0, kOther},
        {"another user's link, for the caller",
         [&] {
             make_dir(w + "/d", 0755, kOther);
             make_file(w + "/d/servers", kOurs, kOther);
             make_link(w + "/d/servers", kPath, kOther + 1);
         },
         -1, EACCES, kOther},

        // What does not resolve fails as open(2) would.
        {"a link to nothing", [&] { make_link(w + "/none", kPath); }, -1, ENOENT},
        {"a link through a file",
         [&] {
             make_file(w + "/servers", kOurs);
             make_link(w + "/servers/x", kPath);
         },
         -1, ENOTDIR},
        {"a link through a FIFO",
         [&] {
             must(mkfifo((w + "/fifo").c_str(), 0644), "mkfifo");
             make_link(w + "/fifo/x", kPath);
         },
         -1, ENOTDIR},
        {"a link to itself", [&] { make_link(kPath, kPath); }, -1, ELOOP},
        {"a name of 256 characters", [&] { make_link(w + "/" + std::string(256, 'n'), kPath); }, -1,
         ENAMETOOLONG},
        {"a link to a directory", [&] { make_link(w, kPath); }, -1, EACCES},
        // Each hop's target takes the place of its link in front of what
        // follows it: the whole must fit in PATH_MAX.
        {"links that add up to more than PATH_MAX",
         [&] {
             make_file(w + "/servers", kOurs);
             std::string dots;
             while (dots.size() < 2100) dots += "./";
             make_link(w + "/" + dots, w + "/long");
             make_link(w + "/long/" + dots + "servers", kPath);
         },
         -1, ENAMETOOLONG},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        clear_fixtures();
        make_dir(kWork, 0755);
        way.make();
        const Outcome out = lookup_as(way.euid);
        EXPECT_EQ(out.result, way.result);
        EXPECT_EQ(text(out.primary), way.result == 0 ? "192.0.2.1" : "0.0.0.0");
        if (way.result != 0) {
            EXPECT_EQ(out.err, way.err) << std::strerror(out.err);
        }
    }
}

// A process of another user that is not dumpable has root's /proc files,
// mode 0444, yet its command line holds what that user chose. Its directory
// there stays the user's, so a link to it is refused whoever placed it.
TEST_F(NameserverPath, AProcFileIsRefusedWhoeverLinksIt) {
    // The command line is the area that program_invocation_name starts; it
    // is rewritten in the child, where room allows (a full path does).
    const std::size_t room = read_file("/proc/self/cmdline").value_or("").size();
    const bool rewritten = room > kTheirs.size();
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (rewritten) std::memcpy(program_invocation_name, kTheirs.c_str(), kTheirs.size() + 1);
        const bool ok = setgroups(0, nullptr) == 0 && setresgid(kOther, kOther, kOther) == 0 &&
                        setresuid(kOther, kOther, kOther) == 0 &&
                        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
        if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char said = 0;
    EXPECT_EQ(read(ready[0], &said, 1), 1);
    EXPECT_EQ(said, 'y');
    close(ready[0]);
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    struct stat st {};
    EXPECT_EQ(stat(cmdline.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Under qemu-user the command line is the emulator's own.
    const char *emulator = getenv("DNSQ_EMULATOR");
    if (rewritten && (emulator == nullptr || *emulator == '\0')) {
        EXPECT_EQ(read_file(cmdline).value_or("").substr(0, kTheirs.size()), kTheirs);
    }
    for (const uid_t link_owner : {kOther, uid_t{0}}) {
        SCOPED_TRACE(link_owner == 0 ? "root's link" : "their link");
        remove_nameserver_file();
        make_link(cmdline, kPath, link_owner);
        const Outcome out = lookup();
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.err, EACCES) << std::strerror(out.err);
        EXPECT_EQ(text(out.primary), "0.0.0.0");
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A daemon (forked, then setsid) has no terminal: a link to a pty must not
// give it one, or whoever holds the pty could signal it with ^C.
TEST_F(NameserverPath, ASessionLeaderTakesNoTerminalFromTheFile) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    char pts[64] = {};
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(ptsname_r(master, pts, sizeof pts), 0);
    make_link(pts, kPath);
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0) _exit(10);
        const Outcome out = lookup();
        // tty_nr, the 7th field, follows the command name in parentheses.
        const std::string stat = read_file("/proc/self/stat").value_or("");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) _exit(11);
        int tty_nr = -1;
        if (std::sscanf(stat.c_str() + paren + 1, " %*c %*d %*d %*d %d", &tty_nr) != 1) _exit(12);
        if (tty_nr != 0) _exit(13);
        _exit(out.result == -1 && out.err == EACCES ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "13: the pty became the terminal; 14: not refused";
}

// Opening a FIFO to read it, even to refuse it, releases a writer waiting in
// its open: nothing but a regular file may be opened.
TEST_F(NameserverPath, AWriterWaitingOnAFifoStaysWaiting) {
    ASSERT_EQ(mkfifo(kPath, 0644), 0);
    int released[2];
    ASSERT_EQ(pipe2(released, O_CLOEXEC), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(kPath, O_WRONLY | O_CLOEXEC);  // waits for a reader
        _exit(write(released[1], "r", 1) == 1 && fd >= 0 ? 0 : 1);
    }
    close(released[1]);
    // Time for the writer to reach its open; a late writer only weakens the
    // fixture, it can't fail the test.
    usleep(200 * 1000);
    const Outcome out = lookup();
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.err, EACCES) << std::strerror(out.err);
    pollfd pfd{released[0], POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 500), 0) << "the writer's open returned";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    close(released[0]);
}

}  // namespace
}  // namespace dnsq::test
