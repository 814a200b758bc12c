// The dnsq command as a person or a script sees it: what it prints, where,
// and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/sandbox.h"
#include "support/scripted_server.h"

extern char **environ;

namespace dnsq::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the command with `args`, its output going to files so that nothing
// can block on a full pipe.
Outcome dnsq_command(std::vector<std::string> args) {
    args.insert(args.begin(), DNSQ_COMMAND_PATH);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/tmp/cmd.out", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/tmp/cmd.err", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    Outcome run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp("/tmp/cmd.out");
    run.err = slurp("/tmp/cmd.err");
    return run;
}

bool one_line(const std::string &text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        ASSERT_EQ(server_.error(), "");
        install_zone_script("zone_get_iface_bydev() { [ \"$1\" = lo ] && echo lan; }\n");
        install_nameserver_file(
            "#Interface wan\nnameserver 127.0.0.9\n"
            "#Interface lan\nnameserver 127.0.0.1\nnameserver 192.0.2.53\n");
        server_.script({{answer({"192.0.2.1", "192.0.2.2"})}});
    }
    ScriptedServer server_;
};

TEST_F(CommandTest, FoundNamePrintsEachAddress) {
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-t", "1000", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "192.0.2.1 \n192.0.2.2 \n");
    EXPECT_EQ(r.err, "");
    r = dnsq_command({"--device", "lo", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "192.0.2.1 \n192.0.2.2 \n");
}

TEST_F(CommandTest, NoAddressAndNoResult) {
    server_.always({answer({})});
    Outcome r = dnsq_command({"-s", "127.0.0.1", "host.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("no address"), std::string::npos) << r.err;

    server_.always({});
    r = dnsq_command({"-s", "127.0.0.1", "-t", "100", "host.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(one_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("no result"), std::string::npos) << r.err;
}

TEST_F(CommandTest, ServersShowsWhereALookupGoes) {
    Outcome r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "device:    lo\ninterface: lan\nprimary:   127.0.0.1\nsecondary: 192.0.2.53\n");
    r = dnsq_command({"--servers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("primary:   127.0.0.9\nsecondary: none\n"), std::string::npos) << r.out;
    r = dnsq_command({"--servers", "-d", "eth7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(one_line(r.err)) << r.err;
}

TEST_F(CommandTest, BadUsageIsStatusTwoWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-s", "1.2.3", "h"},
        {"-s", "example.test", "h"},
        {"-s", "::1", "h"},
        {"-s"},
        {"-t", "soon", "h"},
        {"-t", "-5", "h"},
        {"-t", "2147484", "h"},
        {"-t", "99999999999999999999", "h"},
        {"-t", "10x", "h"},
        {"-d", "a-device-name-of-20", "h"},
        {"--bogus", "h"},
        {"-x", "h"},
        {"one", "two"},
        {""},
        {"--servers", "-s", "127.0.0.1"},
        {"--servers", "host.test"},
    };
    for (const auto &args : cases) {
        Outcome r = dnsq_command(args);
        std::string shown;
        for (const auto &a : args) shown += "[" + a + "]";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_TRUE(one_line(r.err)) << shown << ": " << r.err;
    }
    EXPECT_TRUE(server_.queries().empty());
}

TEST_F(CommandTest, HelpAndVersion) {
    Outcome r = dnsq_command({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: dnsq"), std::string::npos);
    r = dnsq_command({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dnsq " DNSQ_VERSION "\n");
}

}  // namespace
}  // namespace dnsq::test
