// dnsq_get_server over its real path, inside the sandbox's private /tmp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "dnsq.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

using dnsq::test::install_nameserver_file;
using dnsq::test::remove_nameserver_file;

// Puts a name-server file, or something unreadable, at the path and calls dnsq_get_server. Each
// test then compares the return value, the stored addresses or the set of open descriptors with
// what it expects. The fixture starts with nothing at the path and both outputs at a nonzero
// value, so a zero afterwards shows that the call wrote it.
constexpr char kPath[] = "/tmp/resolv.conf.auto";
constexpr in_addr_t kGarbage = 0xdeadbeef;

in_addr_t ip(const char *text) {
    return inet_addr(text);
}

class GetServer : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        remove_nameserver_file();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the sandbox is checked
        // again before the file is removed.
        if (!dnsq::test::sandbox_failure().empty()) return;  // never the machine's /tmp
        remove_nameserver_file();
    }

    in_addr_t primary = kGarbage;
    in_addr_t secondary = kGarbage;
};

TEST_F(GetServer, ReadsTheNamedSectionAndRereadsEveryCall) {
    install_nameserver_file(
        "#Interface wan1\nnameserver 192.0.2.1\n#Interface wan2\nnameserver 198.51.100.7\n"
        "nameserver 198.51.100.8\n");
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, "wan2"), 0);
    EXPECT_EQ(primary, ip("198.51.100.7"));
    EXPECT_EQ(secondary, ip("198.51.100.8"));

    // A null name takes the first section, wan1. It has one server, so the secondary left by the
    // call before must be overwritten with 0.
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, nullptr), 0);
    EXPECT_EQ(primary, ip("192.0.2.1"));
    EXPECT_EQ(secondary, 0u);

    install_nameserver_file("#Interface wan2\nnameserver 203.0.113.5\n");
    // A result kept from the first wan2 call would still be 198.51.100.7.
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, "wan2"), 0);
    EXPECT_EQ(primary, ip("203.0.113.5"));
    EXPECT_EQ(secondary, 0u);
}

TEST_F(GetServer, NoSuchSectionClearsBoth) {
    install_nameserver_file("#Interface wan1\nnameserver 192.0.2.1\n");
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, "wan9"), -1);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(secondary, 0u);
}

TEST_F(GetServer, AbsentFileClearsBoth) {
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, nullptr), -1);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(secondary, 0u);
}

// Root reads any mode, so "can't be opened" is a link to itself; a directory
// opens but can't be read.
TEST_F(GetServer, UnopenableOrUnreadableFileClearsBoth) {
    ASSERT_EQ(symlink(kPath, kPath), 0);
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, nullptr), -1);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(secondary, 0u);
    remove_nameserver_file();

    ASSERT_EQ(mkdir(kPath, 0755), 0);
    // The call above left zeros, which would hide a call that writes nothing.
    primary = secondary = kGarbage;
    EXPECT_EQ(dnsq_get_server(&primary, &secondary, nullptr), -1);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(secondary, 0u);
}

TEST_F(GetServer, ClosesTheFileOnEveryPath) {
    const std::set<int> before = dnsq::test::open_fds();
    install_nameserver_file("#Interface wan1\nnameserver 192.0.2.1\n#Interface wan2\n");
    // wan1 has a server, wan2 is empty, wan9 is absent and null means the first section. The cast
    // gives all four elements one type, which the braced list needs.
    for (const char *name : {"wan1", "wan2", "wan9", static_cast<const char *>(nullptr)})
        dnsq_get_server(&primary, &secondary, name);
    remove_nameserver_file();
    ASSERT_EQ(mkdir(kPath, 0755), 0);
    dnsq_get_server(&primary, &secondary, nullptr);
    EXPECT_EQ(dnsq::test::open_fds(), before);
}

TEST_F(GetServer, NullLocationFailsAndClearsTheOther) {
    install_nameserver_file("#Interface wan1\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n");
    // The file names two servers, so the 0 comes from the null argument and not from a missing
    // line.
    EXPECT_EQ(dnsq_get_server(nullptr, &secondary, nullptr), -1);
    EXPECT_EQ(secondary, 0u);
    EXPECT_EQ(dnsq_get_server(&primary, nullptr, nullptr), -1);
    EXPECT_EQ(primary, 0u);
    EXPECT_EQ(dnsq_get_server(nullptr, nullptr, nullptr), -1);
}

}  // namespace
