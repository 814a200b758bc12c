// How the walk to the name-server file opens the file itself, seen through a
// seam on openat: by its one name in its held directory, never following a
// link that took the file's place after it was judged, and never waiting on
// another process's lease.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/open_seams.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

constexpr char kName[] = "resolv.conf.auto";  // kPath's last name

struct Outcome {
    int result;
    int err;
    std::string primary;
};

Outcome lookup() {
    in_addr_t primary = 1;
    in_addr_t secondary = 1;
    errno = 0;
    const int result = dnsq_get_server(&primary, &secondary, "wan");
    const int err = errno;
    in_addr a{primary};
    return {result, err, inet_ntoa(a)};
}

bool opened_for_reading(const OpenSeams::Call &call) {
    return (call.flags & O_PATH) == 0;
}

class NameserverOpen : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        clear_fixtures();
        must(mkdir(kWork, 0755), "mkdir");
    }
    void TearDown() override {
        if (sandbox_failure().empty()) clear_fixtures();
    }
};

// Every name is opened on its own in the directory held before it, "/"
// first; a file with more path behind it is refused before it is opened.
TEST_F(NameserverOpen, EachOpenIsOfOneName) {
    struct Way {
        const char *what;
        const char *link;  // kPath links here; null: the file stands at kPath
        int result;
        int err;
        const char *read;  // the one name opened for reading, or null
    };
    const Way ways[] = {
        {"the file at its place", nullptr, 0, 0, kName},
        {"root's link into a directory", "/tmp/w/d/servers", 0, 0, "servers"},
        {"more path behind the file", "/tmp/w/d/servers/x/y/../../servers", -1, ENOTDIR, nullptr},
        {"a slash behind the file", "/tmp/w/d/servers/", -1, ENOTDIR, nullptr},
        {"a dot behind the file", "/tmp/w/d/servers/.", -1, ENOTDIR, nullptr},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        clear_fixtures();
        must(mkdir(kWork, 0755), "mkdir");
        must(mkdir("/tmp/w/d", 0755), "mkdir");
        if (way.link == nullptr) {
            install_nameserver_file(kOurs);
        } else {
            write_file("/tmp/w/d/servers", kOurs);
            must(symlink(way.link, kPath), "symlink");
        }
        OpenSeams seams;
        const Outcome out = lookup();
        EXPECT_EQ(out.result, way.result);
        if (way.result != 0) {
            EXPECT_EQ(out.err, way.err) << std::strerror(out.err);
        }
        ASSERT_FALSE(seams.calls.empty());
        EXPECT_EQ(seams.calls.front().path, "/");
        std::string read;
        for (std::size_t k = 1; k < seams.calls.size(); ++k) {
            const OpenSeams::Call &call = seams.calls[k];
            // "/" again where an absolute link starts the walk anew.
            if (call.path != "/") {
                EXPECT_EQ(call.path.find('/'), std::string::npos) << call.path;
            }
            if (opened_for_reading(call)) {
                EXPECT_EQ(read, "") << "opened twice for reading";
                read = call.path;
            }
        }
        EXPECT_EQ(read, way.read != nullptr ? way.read : "");
    }
}

// Between the judgement of the file (by an O_PATH descriptor) and its open
// for reading, the file changes: what is read is judged again, on the
// descriptor read, and a link put in its place is not followed.
TEST_F(NameserverOpen, WhatChangesAfterTheCheckIsJudgedAgain) {
    struct Change {
        const char *what;
        std::function<void()> make;
        int err;
    };
    const Change changes[] = {
        // Another user's link, to a file that root wrote for something else
        // (root's, 0644: trusted on its own).
        {"another user's link in its place",
         [] {
             write_file("/tmp/w/theirs", kTheirs);
             must(unlink(kPath), "unlink");
             must(symlink("/tmp/w/theirs", kPath), "symlink");
             must(lchown(kPath, kOther, kOther), "lchown");
         },
         ELOOP},
        {"a second hard link, in /tmp", [] { must(link(kPath, "/tmp/kept"), "link"); }, EACCES},
        {"made writable by its group", [] { must(chmod(kPath, 0664), "chmod"); }, EACCES},
        {"given to another user", [] { must(chown(kPath, kOther, kOther), "chown"); }, EACCES},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        clear_fixtures();
        unlink("/tmp/kept");
        must(mkdir(kWork, 0755), "mkdir");
        install_nameserver_file(kOurs);
        OpenSeams seams;
        int made = 0;
        seams.before = [&](const OpenSeams::Call &call) {
            if (!opened_for_reading(call) || call.path != kName) return;
            change.make();
            ++made;
        };
        const Outcome out = lookup();
        EXPECT_EQ(made, 1);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.err, change.err) << std::strerror(out.err);
        EXPECT_EQ(out.primary, "0.0.0.0");
    }
    unlink("/tmp/kept");
}

volatile sig_atomic_t g_lease_fd = -1;

// The holder lets the lease go as soon as the kernel asks, so that an open
// that waits for it returns at once too, with the file read.
void release_lease(int) {
    fcntl(g_lease_fd, F_SETLEASE, F_UNLCK);
}

// A write lease makes the kernel hold every other open of the file until
// the holder lets go, or until fs.lease-break-time (45 s) has passed. The
// lookup opens without blocking, so it fails at once instead.
TEST_F(NameserverOpen, AnotherProcesssLeaseIsNotWaitedFor) {
    install_nameserver_file(kOurs);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(kPath, O_RDONLY | O_CLOEXEC);
        g_lease_fd = fd;
        struct sigaction sa {};
        sa.sa_handler = release_lease;
        const bool ok =
            fd >= 0 && sigaction(SIGIO, &sa, nullptr) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        if (write(ready[1], ok ? "y" : "n", 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char said = 0;
    EXPECT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, 'y') << "the holder could not take its lease";
    const Outcome out = lookup();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.err, EWOULDBLOCK) << std::strerror(out.err);
    EXPECT_EQ(out.primary, "0.0.0.0");
    // Once the holder is gone the file reads as ever.
    EXPECT_EQ(lookup().primary, "192.0.2.1");
}

}  // namespace
}  // namespace dnsq::test
