// Name-server files that another program might leave behind, read through
// dnsq_get_server from the real path inside the sandbox: junk, sheer size,
// NUL bytes and endless lines, and files anyone could have planted. Nothing
// crashes or hangs, what lies past a line's 1024th character or the file's
// 64th KiB is not read, and the sections around bad lines read as usual.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

using namespace std::string_literals;

const std::string kSection = "#Interface wan\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n";

// Bytes of every value, the same on every run.
std::string junk(std::size_t size) {
    std::mt19937 bits(20240601);
    std::string out(size, '\0');
    for (char &c : out) c = static_cast<char>(bits() & 0xFF);
    return out;
}

struct HostileFile {
    std::string id;
    std::string body;
    const char *ifname;  // null: the first section
    int result;
    const char *primary;
    const char *secondary;
};

void PrintTo(const HostileFile &c, std::ostream *os) {
    *os << c.id;
}

std::vector<HostileFile> hostile_files() {
    const std::string ten_mb_of_junk = junk(10 * 1024 * 1024);
    // Long, yet within the 64 KiB that are read.
    const std::string long_line(60000, 'x');
    return {
        {"junk", junk(65536), nullptr, -1, "0.0.0.0", "0.0.0.0"},
        {"junk_then_section", junk(60000) + "\n" + kSection, "wan", 0, "192.0.2.1", "192.0.2.2"},
        // Only the first 64 KiB are the file: a section behind them is not read.
        {"junk_then_section_past_64_kib", junk(65536) + "\n" + kSection, "wan", -1, "0.0.0.0",
         "0.0.0.0"},
        // The cut falls inside the address, leaving "192.0.2": the line is
        // passed over. An address ending on the last byte read is whole.
        {"address_cut_at_64_kib", std::string(65536 - 1 - 15 - 18, '#') + "\n" + kSection, "wan", 0,
         "0.0.0.0", "0.0.0.0"},
        {"address_ending_at_64_kib", std::string(65536 - 1 - 15 - 20, '#') + "\n" + kSection, "wan",
         0, "192.0.2.1", "0.0.0.0"},
        {"address_ending_the_file_at_64_kib",
         std::string(65536 - 1 - 15 - 20, '#') + "\n" + kSection.substr(0, 35), "wan", 0,
         "192.0.2.1", "0.0.0.0"},
        // The line is cut first, after a whole address; the file's cut
        // falls later, in the part of the line that is dropped anyway.
        {"line_cut_then_file_cut",
         std::string(65536 - 1500 - 16, '#') + "\n#Interface wan\nnameserver" +
             std::string(1005, ' ') + "192.0.2.5 " + std::string(2000, 'x') + "\n",
         "wan", 0, "192.0.2.5", "0.0.0.0"},
        {"comment_cut_at_64_kib_after_an_address",
         std::string(65536 - 1 - 15 - 23, '#') + "\n#Interface wan\nnameserver 192.0.2.1 #cc",
         "wan", 0, "192.0.2.1", "0.0.0.0"},
        {"section_then_junk", kSection + junk(65536), nullptr, 0, "192.0.2.1", "192.0.2.2"},
        {"ten_mb_of_junk_then_section", ten_mb_of_junk + "\n" + kSection, "wan", -1, "0.0.0.0",
         "0.0.0.0"},
        {"ten_mb_of_comments_then_section",
         std::string(10 * 1024 * 1024 / 16, '#') + "\n" + kSection, nullptr, -1, "0.0.0.0",
         "0.0.0.0"},
        {"ten_mb_without_the_asked_section", kSection + ten_mb_of_junk, "lan", -1, "0.0.0.0",
         "0.0.0.0"},
        // A NUL ends what is read of its line: "192.0" is all of this
        // address, which inet_addr takes as 192.0.0.0.
        {"nul_inside_an_address", "#Interface wan\nnameserver 192.0\0.2.9\n"s + kSection.substr(15),
         "wan", 0, "192.0.0.0", "192.0.2.1"},
        {"nul_after_an_address", "#Interface wan\nnameserver 192.0.2.7\0junk\n"s, "wan", 0,
         "192.0.2.7", "0.0.0.0"},
        {"nul_inside_a_section_name", "#Interface w\0an\nnameserver 192.0.2.7\n"s, "w", 0,
         "192.0.2.7", "0.0.0.0"},
        {"nul_at_line_start", "\0#Interface lan\n"s + kSection, nullptr, 0, "192.0.2.1",
         "192.0.2.2"},
        {"nul_bytes_only", std::string(4096, '\0'), nullptr, -1, "0.0.0.0", "0.0.0.0"},
        // Only the first 1024 characters of a line count; the rest, up to its
        // line feed, is dropped and never read as a line of its own.
        {"long_line_inside_a_section", "#Interface wan\n" + long_line + "\nnameserver 192.0.2.1\n",
         "wan", 0, "192.0.2.1", "0.0.0.0"},
        {"long_line_of_blanks_ending_in_a_server",
         "#Interface wan\n" + std::string(60000, ' ') + "nameserver 192.0.2.5\n", "wan", 0,
         "0.0.0.0", "0.0.0.0"},
        // A long value (a DHCP search list, say) that ends in what looks like
        // a section must not start one, nor steer that section's lookups.
        {"long_line_ending_in_a_forged_section",
         "#Interface lan\nsearch " + std::string(1100, 'd') +
             " #Interface wan1\nnameserver 198.51.100.66\n#Interface wan1\nnameserver "
             "192.0.2.1\n",
         "wan1", 0, "192.0.2.1", "0.0.0.0"},

        {"long_address", "#Interface wan\nnameserver " + long_line + "\n" + kSection.substr(15),
         "wan", 0, "192.0.2.1", "192.0.2.2"},
        {"long_section_name_asked_by_a_short_one",
         "#Interface " + long_line + "\nnameserver 192.0.2.1\n", "xxx", -1, "0.0.0.0", "0.0.0.0"},
        // A name cut at the line's end is no name: its line opens no section.
        {"long_section_name_as_the_first", "#Interface " + long_line + "\nnameserver 192.0.2.1\n",
         nullptr, -1, "0.0.0.0", "0.0.0.0"},
        {"no_line_feed_at_all", std::string(100000, 'n'), nullptr, -1, "0.0.0.0", "0.0.0.0"},
    };
}

class HostileNameserverFile : public testing::TestWithParam<HostileFile> {
  protected:
    void SetUp() override { DNSQ_REQUIRE_SANDBOX(); }
    void TearDown() override {
        if (sandbox_failure().empty()) remove_nameserver_file();
    }
};

std::string text(in_addr_t addr) {
    in_addr a{addr};
    return inet_ntoa(a);
}

TEST_P(HostileNameserverFile, ReadsAsThoughTheBadLinesWereNotThere) {
    const HostileFile &c = GetParam();
    install_nameserver_file(c.body);
    in_addr_t primary = 1;
    in_addr_t secondary = 1;
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, c.ifname), c.result);
    EXPECT_EQ(text(primary), c.primary);
    EXPECT_EQ(text(secondary), c.secondary);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileNameserverFile, testing::ValuesIn(hostile_files()),
                         [](const testing::TestParamInfo<HostileFile> &param) {
                             return param.param.id;
                         });

// What dnsq_get_server returns in a child process that may take `seconds`
// at most; -2 when it took longer (or died).
int get_server_within(unsigned seconds, in_addr_t &primary) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -3;
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        in_addr_t found[2] = {1, 1};
        const int rc = dnsq_get_server(&found[0], &found[1], nullptr);
        if (write(pipe_fds[1], &found[0], sizeof found[0]) != sizeof found[0]) _exit(3);
        _exit(rc == 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    const bool read_ok = read(pipe_fds[0], &primary, sizeof primary) == sizeof primary;
    close(pipe_fds[0]);
    if (!WIFEXITED(status) || !read_ok) return -2;
    return WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The path lies in a directory anyone may write to, so what is found there
// need not be a file at all: nothing but a regular file is read, and none of
// them may keep the lookup waiting.
TEST(HostileNameserverPath, OnlyARegularFileIsRead) {
    DNSQ_REQUIRE_SANDBOX();
    const char *path = "/tmp/resolv.conf.auto";
    const char *target = "/tmp/servers.real";
    write_file(target, kSection);
    const struct {
        const char *what;
        int (*make)(const char *path, const char *target);
        int result;
        const char *primary;
    } cases[] = {
        {"fifo without a writer", [](const char *p, const char *) { return mkfifo(p, 0644); }, -1,
         "0.0.0.0"},
        {"link to /dev/zero", [](const char *p, const char *) { return symlink("/dev/zero", p); },
         -1, "0.0.0.0"},
        {"link to /dev/urandom",
         [](const char *p, const char *) { return symlink("/dev/urandom", p); }, -1, "0.0.0.0"},
        {"link to a regular file", [](const char *p, const char *t) { return symlink(t, p); }, 0,
         "192.0.2.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        remove_nameserver_file();
        ASSERT_EQ(c.make(path, target), 0);
        in_addr_t primary = 1;
        EXPECT_EQ(get_server_within(5, primary), c.result);
        EXPECT_EQ(text(primary), c.primary);
    }
    remove_nameserver_file();
    unlink(target);
}

// Anyone may create the file in /tmp while it is absent, or make it writable
// to all: such a file must not steer the lookups. Only a file owned by root
// (or the caller) and writable by nobody else is read.
TEST(HostileNameserverPath, AFileAnotherUserCouldWriteIsRefused) {
    DNSQ_REQUIRE_SANDBOX();
    const char *path = "/tmp/resolv.conf.auto";
    const struct {
        const char *what;
        uid_t owner;
        mode_t mode;
        int result;
    } cases[] = {
        {"root's, 0644", 0, 0644, 0},
        {"root's, 0600", 0, 0600, 0},
        {"root's, 0666", 0, 0666, -1},
        {"root's, group-writable", 0, 0664, -1},
        {"another user's, 0644", 1234, 0644, -1},
        {"another user's, 0600", 1234, 0600, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        install_nameserver_file(kSection);
        if (chown(path, c.owner, 0) != 0) {
            // A user namespace of one uid has no second user to give it to.
            if (std::getenv("CI") != nullptr) FAIL() << "chown: " << std::strerror(errno);
            GTEST_SKIP() << "no second uid to own the file (run as root)";
        }
        ASSERT_EQ(chmod(path, c.mode), 0);
        in_addr_t primary = 1;
        in_addr_t secondary = 1;
        errno = 0;
        EXPECT_EQ(dnsq_get_server(&primary, &secondary, "wan"), c.result);
        EXPECT_EQ(text(primary), c.result == 0 ? "192.0.2.1" : "0.0.0.0");
        if (c.result != 0) {
            EXPECT_EQ(errno, EACCES);
        }
    }
    remove_nameserver_file();
}

// A sparse file of 20 GB: only its first 64 KiB are read, so the lookup does
// not stall on it, and a section that lies beyond is not part of the file.
TEST(HostileNameserverPath, AHugeSparseFileIsReadOnlyAtItsStart) {
    DNSQ_REQUIRE_SANDBOX();
    const char *path = "/tmp/resolv.conf.auto";
    const off_t size = off_t{20} * 1024 * 1024 * 1024;
    for (const bool section_first : {true, false}) {
        SCOPED_TRACE(section_first ? "section at the start" : "section at the end");
        install_nameserver_file(section_first ? kSection : "");
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0) << std::strerror(errno);
        if (!section_first) {
            const off_t at = size - static_cast<off_t>(kSection.size());
            ASSERT_EQ(pwrite(fd, kSection.data(), kSection.size(), at),
                      static_cast<ssize_t>(kSection.size()));
        }
        close(fd);
        in_addr_t primary = 1;
        EXPECT_EQ(get_server_within(5, primary), section_first ? 0 : -1);
        EXPECT_EQ(text(primary), section_first ? "192.0.2.1" : "0.0.0.0");
    }
    remove_nameserver_file();
}

}  // namespace
}  // namespace dnsq::test
