// The dnsq command as a person or a script sees it: what it prints, where,
// and its exit status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string_view>
#include <thread>

#include "support/failing_allocator.h"
#include "support/files.h"
#include "support/icmp_error.h"
#include "support/long_names.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

extern char **environ;

namespace dnsq::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    long max_rss_kib = 0;  // the command's peak resident memory
};

// The command under test. DNSQ_COMMAND: another build's command to test
// instead (a musl one).
std::string command_path() {
    const char *command = std::getenv("DNSQ_COMMAND");
    return command != nullptr ? command : DNSQ_COMMAND_PATH;
}

// Where a run's streams go. By default its output goes to files, so that
// nothing can block on a full pipe.
struct Streams {
    const char *input = nullptr;        // standard input from this file
    const char *out = "/tmp/cmd.out";   // standard output to this file; null: closed
    int out_fd = -1;                    // or to this descriptor
    int err_fd = -1;                    // standard error to this descriptor, not a file
    std::vector<std::string> more_env;  // "NAME=VALUE"
};

// Runs `args` (the program first) with SIGPIPE as a shell leaves it.
Outcome run_with(std::vector<std::string> args, Streams streams) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env;
    for (std::string &e : streams.more_env) env.push_back(e.data());
    for (char **e = environ; *e != nullptr; ++e) {
        // The first of a name counts: those of more_env stand.
        const std::string_view name(*e, std::strcspn(*e, "="));
        if (std::none_of(
                streams.more_env.begin(), streams.more_env.end(), [&](const std::string &m) {
                    return m.starts_with(name) && m.size() > name.size() && m[name.size()] == '=';
                }))
            env.push_back(*e);
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input != nullptr)
        posix_spawn_file_actions_addopen(&actions, 0, streams.input, O_RDONLY, 0);
    if (streams.out_fd != -1)
        posix_spawn_file_actions_adddup2(&actions, streams.out_fd, 1);
    else if (streams.out != nullptr)
        posix_spawn_file_actions_addopen(&actions, 1, streams.out, O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    else
        posix_spawn_file_actions_addclose(&actions, 1);
    if (streams.err_fd != -1)
        posix_spawn_file_actions_adddup2(&actions, streams.err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/tmp/cmd.err", O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &pipe_signal);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    Outcome run;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.data()) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.max_rss_kib = usage.ru_maxrss;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (streams.out_fd == -1 && streams.out != nullptr &&
        std::strcmp(streams.out, "/tmp/cmd.out") == 0)
        run.out = read_file("/tmp/cmd.out").value_or("");
    if (streams.err_fd == -1) run.err = read_file("/tmp/cmd.err").value_or("");
    return run;
}

// Runs `args` (the program first), its input from `input` when given, with
// `more_env` ("NAME=VALUE") in the environment.
Outcome run_program(std::vector<std::string> args, const char *input = nullptr,
                    std::vector<std::string> more_env = {}) {
    Streams streams;
    streams.input = input;
    streams.more_env = std::move(more_env);
    return run_with(std::move(args), std::move(streams));
}

Outcome dnsq_command(std::vector<std::string> args, const char *input = nullptr,
                     std::vector<std::string> more_env = {}) {
    args.insert(args.begin(), command_path());
    return run_program(std::move(args), input, std::move(more_env));
}

std::string shown(const std::vector<std::string> &args) {
    std::string text;
    for (const auto &a : args) text += "[" + a + "]";
    return text;
}

bool one_line(const std::string &text) {
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// The JSON object with every "ms" value replaced by 0.
std::string without_times(const std::string &json) {
    return std::regex_replace(json, std::regex("\"ms\": [0-9]+"), "\"ms\": 0");
}

class CommandTest : public ScriptedServerTest {
  protected:
    void SetUpInSandbox() override {
        install_zone_script("zone_get_iface_bydev() { [ \"$1\" = lo ] && echo lan; }\n");
        install_nameserver_file(
            "#Interface wan\nnameserver 127.0.0.9\n"
            "#Interface lan\nnameserver 127.0.0.1\nnameserver 192.0.2.53\n");
        server_->script({{answer({"192.0.2.1", "192.0.2.2"})}});
    }
};

TEST_F(CommandTest, EachAddressOnALineOfItsOwn) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-s", "127.0.0.1", "-t", "1000", "host.test"},
             {"--device", "lo", "host.test"},
             {"-v", "--device", "lo", "host.test"},
         }) {
        Outcome r = dnsq_command(args);
        EXPECT_EQ(r.status, 0) << shown(args);
        EXPECT_EQ(r.out, "192.0.2.1\n192.0.2.2\n") << shown(args);
        if (args[0] != "-v") {
            EXPECT_EQ(r.err, "") << shown(args);
        }
    }
}

TEST_F(CommandTest, AnswerWithoutAnAddressIsStatusOne) {
    server_->always({answer({})});
    Outcome r = dnsq_command({"-s", "127.0.0.1", "host.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dnsq: host.test: no address (NODATA: no A record) at 127.0.0.1\n");
    // The primary's answer ends the lookup: the message names its server.
    r = dnsq_command({"-d", "lo", "host.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dnsq: host.test: no address (NODATA: no A record) at 127.0.0.1 through lo\n");
    r = dnsq_command({"-j", "-d", "lo", "host.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(without_times(r.out),
              "{\"name\": \"host.test\", \"type\": \"A\", \"addresses\": [], "
              "\"interface\": \"lan\", \"device\": \"lo\", \"server\": \"127.0.0.1\", "
              "\"outcome\": \"NODATA\", \"reason\": \"host.test: no address (NODATA: no A "
              "record) at 127.0.0.1 through lo\", \"ms\": 0, \"queries\": [{\"server\": "
              "\"127.0.0.1\", \"edns\": true, \"outcome\": \"NODATA\", \"ms\": 0}]}\n");
}

TEST_F(CommandTest, VerboseTellsEachStep) {
    Outcome r = dnsq_command({"--verbose", "-d", "lo", "-t", "5000", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "192.0.2.1\n192.0.2.2\n");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(";; device lo: interface lan \\(/lib/zone/zone_api.sh\\)\n"
                          ";; interface lan: primary 127.0.0.1, secondary 192.0.2.53 "
                          "\\(/tmp/resolv.conf.auto\\)\n"
                          ";; query 127.0.0.1 through lo: NOERROR, 2 addresses, [0-9]+ ms\n")))
        << r.err;

    // Without a device: the file's first section; an explicit server alone.
    r = dnsq_command({"-v", "-s", "127.0.0.1", "host.test"});
    EXPECT_TRUE(std::regex_match(r.err, std::regex(";; query 127.0.0.1: NOERROR, 2 addresses, "
                                                   "[0-9]+ ms\n")))
        << r.err;
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\n");
    r = dnsq_command({"-v", "host.test"});
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^;; first section: primary 127.0.0.1, "
                                                    "secondary none \\(/tmp/resolv.conf.auto\\)\n"
                                                    ";; query 127.0.0.1: NOERROR")))
        << r.err;
    // A primary of 0.0.0.0 holds its slot but is not asked, by one name or
    // by several.
    install_nameserver_file("#Interface lan\nnameserver 0.0.0.0\nnameserver 127.0.0.1\n");
    server_->always({answer({"192.0.2.1"})});
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-v", "-d", "lo", "n1.test"}, {"-v", "-d", "lo", "n1.test", "n2.test"}}) {
        r = dnsq_command(args);
        EXPECT_EQ(r.status, 0) << shown(args);
        EXPECT_NE(r.err.find("query 127.0.0.1 through lo: NOERROR"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("query none"), std::string::npos) << r.err;
    }
}

TEST_F(CommandTest, JsonIsOneObjectWithEveryByteOfTheName) {
    // The scripted server answers any name, so the name goes out and back.
    const std::string name = "q\"uo\\te\x01\x1f\x7f\xc3\xa9\t.test";
    Outcome r = dnsq_command({"--json", "-s", "127.0.0.1", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_times(r.out),
              "{\"name\": \"q\\\"uo\\\\te\\u0001\\u001f\\u007f\\u00c3\\u00a9\\u0009.test\", "
              "\"type\": \"A\", \"addresses\": [\"192.0.2.1\", \"192.0.2.2\"], "
              "\"interface\": null, \"device\": null, \"server\": \"127.0.0.1\", "
              "\"outcome\": \"NOERROR\", \"reason\": null, \"ms\": 0, \"queries\": "
              "[{\"server\": \"127.0.0.1\", \"edns\": true, \"outcome\": \"NOERROR\", "
              "\"ms\": 0}]}\n");
}

TEST_F(CommandTest, EachCauseItsMessageAndStatus) {
    struct Case {
        std::vector<std::string> args;
        Step step;
        int status;
        std::string message;
        std::string outcome;
    };
    const auto rcode = [](std::uint16_t code) { return Step{answer({}, rcode_flags(code))}; };
    const std::vector<Case> cases = {
        {{"-s", "127.0.0.1", "host.test"},
         rcode(3),
         1,
         "dnsq: host.test: not found (NXDOMAIN) at 127.0.0.1\n",
         "NXDOMAIN"},
        {{"-s", "127.0.0.1", "host.test"},
         rcode(2),
         3,
         "dnsq: host.test: server failure (SERVFAIL) at 127.0.0.1\n",
         "SERVFAIL"},
        {{"-s", "127.0.0.1", "host.test"},
         rcode(5),
         3,
         "dnsq: host.test: query refused or not understood (REFUSED, FORMERR or NOTIMP) at "
         "127.0.0.1\n",
         "NO_RECOVERY"},
        {{"-s", "127.0.0.1", "-t", "100", "host.test"},
         Step{},
         3,
         "dnsq: host.test: no reply from 127.0.0.1 within 100 ms\n",
         "TIMEOUT"},
        // Nothing listens there: the kernel's port unreachable.
        {{"-s", "127.0.0.7", "-t", "5000", "host.test"},
         Step{},
         3,
         "dnsq: host.test: connection refused (ICMP port unreachable) at 127.0.0.7\n",
         "CONNREFUSED"},
        // TC set and no record: the answer would not fit UDP.
        {{"-s", "127.0.0.1", "-d", "lo", "host.test"},
         Step{answer({}, kTruncatedFlags)},
         3,
         "dnsq: host.test: answer too large for UDP (cut short, without an address) at 127.0.0.1 "
         "through lo\n",
         "TRUNCATED"},
        // Connecting to a broadcast address is refused.
        {{"-s", "127.255.255.255", "host.test"},
         Step{},
         3,
         "dnsq: host.test: query not sent (Permission denied: a broadcast address, or a route "
         "forbids it) at 127.255.255.255\n",
         "CONNECT_DENIED"},
        {{"-d", "nosuch0", "-s", "127.0.0.1", "host.test"},
         Step{},
         3,
         "dnsq: nosuch0: no such device\n",
         "NO_SUCH_DEVICE"},
    };
    for (const Case &c : cases) {
        server_->always(c.step);
        Outcome r = dnsq_command(c.args);
        EXPECT_EQ(r.status, c.status) << shown(c.args);
        EXPECT_EQ(r.out, "") << shown(c.args);
        EXPECT_EQ(r.err, c.message) << shown(c.args);
        std::vector<std::string> json_args = c.args;
        json_args.insert(json_args.begin(), "-j");
        r = dnsq_command(json_args);
        EXPECT_EQ(r.status, c.status) << shown(json_args);
        EXPECT_EQ(r.err, c.message) << shown(json_args);
        EXPECT_NE(r.out.find("\"outcome\": \"" + c.outcome + "\""), std::string::npos)
            << shown(json_args) << ": " << r.out;
    }
}

// An ICMP host or network unreachable, as a router on the way sends it, is
// named as such, in the message and on -v's line.
TEST_F(CommandTest, UnreachableSaysWhich) {
    const int raw = close_after_server(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(raw, 0) << std::strerror(errno);
    // Set here, read by the server's thread.
    std::atomic<std::uint8_t> code = 0;
    ScriptedServer::Options options;
    options.on_query = [raw, &code](const Query &q) {
        send_icmp_error(raw, 3, code.load(), q, inet_addr("127.0.0.1"));
    };
    ASSERT_TRUE(restart_server(options));
    server_->always(Step{});
    for (const auto &[icmp_code, words] : std::vector<std::pair<std::uint8_t, std::string>>{
             {0, "network unreachable"}, {1, "host unreachable"}}) {
        code = icmp_code;
        Outcome r = dnsq_command({"-s", "127.0.0.1", "-t", "5000", "host.test"});
        EXPECT_EQ(r.status, 3) << words;
        EXPECT_EQ(r.err, "dnsq: host.test: " + words + " (ICMP) at 127.0.0.1\n");
        r = dnsq_command({"-v", "-s", "127.0.0.1", "-t", "5000", "host.test"});
        EXPECT_TRUE(
            std::regex_search(r.err, std::regex("^;; query 127\\.0\\.0\\.1: UNREACHABLE \\(ICMP " +
                                                words + "\\), [0-9]+ ms\n")))
            << r.err;
    }
}

// Every lookup names the server and the step that failed, as the library's
// steps say: the plain one, -v's last line and -j's reason alike. The zone
// script runs once per lookup. Where two steps share an errno (a missing
// file and a missing shell, a refused file and a broadcast server), the
// step tells them apart.
TEST_F(CommandTest, EveryLookupNamesTheStepThatFailed) {
    install_zone_script(
        "zone_get_iface_bydev() { echo run >> /tmp/zone.runs; [ \"$1\" = lo ] && echo lan; }\n");
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> file;  // none: no file
        Step step;
        std::string message;
        mode_t file_mode = 0644;
    };
    const std::string lan = "#Interface lan\nnameserver 127.0.0.1\n";
    const Step nxdomain{answer({}, rcode_flags(3))};
    const std::string refused =
        "dnsq: /tmp/resolv.conf.auto: refused (it must be a regular file; it, each link to "
        "it and each directory on the way must be root's or yours, and only a sticky "
        "directory may be writable by others)";
    const std::vector<Case> cases = {
        {{"-d", "lo", "host.test"},
         lan,
         Step{answer({})},
         "dnsq: host.test: no address (NODATA: no A record) at 127.0.0.1 through lo"},
        {{"-d", "lo", "-t", "100", "host.test"},
         lan,
         Step{},
         "dnsq: host.test: no reply from 127.0.0.1 through lo within 100 ms"},
        {{"-d", "lo", "host.test"},
         lan,
         Step{answer({}, kTruncatedFlags)},
         "dnsq: host.test: answer too large for UDP (cut short, without an address) at 127.0.0.1 "
         "through lo"},
        {{"host.test"}, lan, nxdomain, "dnsq: host.test: not found (NXDOMAIN) at 127.0.0.1"},
        {{"-s", "127.0.0.1", "-d", "lo", "host.test"},
         lan,
         nxdomain,
         "dnsq: host.test: not found (NXDOMAIN) at 127.0.0.1 through lo"},
        {{"-d", "lo", "host.test"},
         "#Interface wan\nnameserver 127.0.0.1\n",
         Step{},
         "dnsq: /tmp/resolv.conf.auto: no section for interface lan"},
        {{"host.test"},
         "nameserver 127.0.0.1\n",
         Step{},
         "dnsq: /tmp/resolv.conf.auto: no section for any interface"},
        {{"-d", "lo", "host.test"},
         "#Interface lan\n",
         Step{},
         "dnsq: /tmp/resolv.conf.auto: no name server for interface lan"},
        {{"-d", "lo", "host.test"},
         "#Interface lan\nnameserver 127.255.255.255\n",
         Step{},
         "dnsq: host.test: query not sent (Permission denied: a broadcast address, or a route "
         "forbids it) at 127.255.255.255 through lo"},
        {{"-d", "lo", "host.test"},
         std::nullopt,
         Step{},
         "dnsq: /tmp/resolv.conf.auto: no such file (use -s ADDR to ask a server directly)"},
        {{"-d", "lo", "host.test"}, lan, Step{}, refused, 0666},
        // The primary's failure, then the secondary's, which stands.
        {{"-d", "lo", "host.test"},
         "#Interface lan\nnameserver 127.0.0.7\nnameserver 127.0.0.1\n",
         nxdomain,
         "dnsq: host.test: not found (NXDOMAIN) at 127.0.0.1 through lo"},
        // Without a device, a link-local server needs a scope from the file.
        {{"host.test"},
         "#Interface lan\nnameserver fe80::53\n",
         Step{},
         "dnsq: /tmp/resolv.conf.auto: fe80::53 is link-local and has no scope (write it as "
         "fe80::53%DEV, or give -d DEV)"},
    };
    for (const Case &c : cases) {
        if (c.file) {
            install_nameserver_file(*c.file);
            ASSERT_EQ(chmod("/tmp/resolv.conf.auto", c.file_mode), 0);
        } else {
            remove_nameserver_file();
        }
        server_->always(c.step);
        unlink("/tmp/zone.runs");
        Outcome r = dnsq_command(c.args);
        EXPECT_EQ(r.err, c.message + "\n") << shown(c.args);
        const bool device = c.args[0] == "-d";
        EXPECT_EQ(read_file("/tmp/zone.runs").value_or(""), device ? "run\n" : "") << shown(c.args);
        std::vector<std::string> verbose_args = c.args;
        verbose_args.insert(verbose_args.begin(), "-v");
        const Outcome v = dnsq_command(verbose_args);
        EXPECT_EQ(v.status, r.status) << shown(verbose_args);
        const std::size_t last = v.err.rfind('\n', v.err.size() - 2);
        EXPECT_EQ(v.err.substr(last == std::string::npos ? 0 : last + 1), c.message + "\n")
            << shown(verbose_args) << v.err;
        std::vector<std::string> json_args = c.args;
        json_args.insert(json_args.begin(), "-j");
        const Outcome j = dnsq_command(json_args);
        EXPECT_EQ(j.status, r.status) << shown(json_args);
        EXPECT_NE(j.out.find("\"reason\": \"" + c.message.substr(6) + "\""), std::string::npos)
            << shown(json_args) << j.out;
    }

    // A path that leads nowhere: only the file's step can give its errno.
    remove_nameserver_file();
    ASSERT_EQ(symlink("/tmp/resolv.conf.auto", "/tmp/resolv.conf.auto"), 0);
    // (The words of ELOOP are the C library's own: glibc's and musl's differ.)
    const std::string loop = dnsq_command({"-d", "lo", "host.test"}).err;
    EXPECT_EQ(loop.rfind("dnsq: /tmp/resolv.conf.auto: ", 0), 0U) << loop;
    EXPECT_TRUE(one_line(loop)) << loop;
    remove_nameserver_file();
}

TEST_F(CommandTest, ServersNamesWhyThereAreNone) {
    remove_nameserver_file();
    Outcome r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dnsq: /tmp/resolv.conf.auto: no such file\n");

    install_nameserver_file("#Interface wan\nnameserver 127.0.0.9\n");
    r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "dnsq: /tmp/resolv.conf.auto: no section for interface lan\n");

    // The section is there, but a lookup would have no server to ask.
    install_nameserver_file("#Interface lan\n");
    r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "device:    lo\ninterface: lan\nprimary:   none\nsecondary: none\n");
    EXPECT_EQ(r.err, "dnsq: /tmp/resolv.conf.auto: no name server for interface lan\n");

    ASSERT_EQ(chmod("/tmp/resolv.conf.auto", 0666), 0);
    r = dnsq_command({"--servers"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("dnsq: /tmp/resolv.conf.auto: refused (", 0), 0U) << r.err;
    EXPECT_TRUE(one_line(r.err)) << r.err;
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
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dnsq: eth7: no interface for this device (the zone script gave none)\n");
}

// Whether the command is this build's own, run natively: not through an
// emulator or loader that lives in /usr/bin, nor another build's.
bool runs_natively() {
    const std::string head = read_file(command_path()).value_or("").substr(0, 4);
    return std::getenv("DNSQ_COMMAND") == nullptr && head ==
                                                         "\x7f"
                                                         "ELF";
}

// The library takes a missing zone script for one that failed before it
// answered (EIO both), and a missing shell for a missing file (ENOENT
// both); the command looks which of the two it was. A script that died is
// not one that knows no interface.
TEST_F(CommandTest, NoZoneScriptOrShellIsNamed) {
    const auto each_ends_with = [](const std::string &message) {
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{"-d", "lo", "host.test"},
                                                   {"-v", "-d", "lo", "host.test"},
                                                   {"--servers", "-d", "lo"}}) {
            Outcome r = dnsq_command(args);
            EXPECT_EQ(r.status, 3) << shown(args);
            EXPECT_EQ(r.out, "") << shown(args);
            const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
            EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1), message)
                << shown(args);
        }
    };
    // Hidden in the sandbox's own mount namespace: the machine keeps its shell.
    // /bin may be /usr/bin, where an emulator lives: only a native command
    // can run without it.
    if (runs_natively()) {
        ASSERT_EQ(mount("tmpfs", "/bin", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
        each_ends_with("dnsq: /lib/zone/zone_api.sh: could not start its shell: no /bin/sh\n");
        ASSERT_EQ(umount2("/bin", MNT_DETACH), 0) << std::strerror(errno);
    }

    install_zone_script("zone_get_iface_bydev() { kill -9 $$; }\n");
    each_ends_with(
        "dnsq: /lib/zone/zone_api.sh: failed before it answered (its shell was killed, or "
        "ended on an error of its own)\n");
    Outcome r = dnsq_command({"-j", "-d", "lo", "host.test"});
    EXPECT_NE(r.out.find("\"outcome\": \"ZONE_SCRIPT_FAILED\""), std::string::npos) << r.out;

    ASSERT_EQ(unlink("/lib/zone/zone_api.sh"), 0);
    each_ends_with("dnsq: no zone script at /lib/zone/zone_api.sh\n");
    r = dnsq_command({"-j", "-d", "lo", "host.test"});
    EXPECT_NE(r.out.find("\"outcome\": \"NO_ZONE_SCRIPT\""), std::string::npos) << r.out;
}

// --servers -j: what --servers shows, as one JSON object; a reason there is
// none is in it too, and on standard error as without -j.
TEST_F(CommandTest, ServersAsJson) {
    Outcome r = dnsq_command({"--servers", "-j", "-d", "lo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"device\": \"lo\", \"interface\": \"lan\", \"primary\": \"127.0.0.1\", "
              "\"secondary\": \"192.0.2.53\", \"outcome\": \"NOERROR\", \"reason\": null}\n");
    r = dnsq_command({"-j", "--servers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"device\": null, \"interface\": null, \"primary\": \"127.0.0.9\", "
              "\"secondary\": null, \"outcome\": \"NOERROR\", \"reason\": null}\n");
    install_nameserver_file("#Interface lan\n");
    r = dnsq_command({"--servers", "-j", "-d", "lo"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "dnsq: /tmp/resolv.conf.auto: no name server for interface lan\n");
    EXPECT_EQ(r.out,
              "{\"device\": \"lo\", \"interface\": \"lan\", \"primary\": null, "
              "\"secondary\": null, \"outcome\": \"NO_SERVER\", \"reason\": "
              "\"/tmp/resolv.conf.auto: no name server for interface lan\"}\n");
    r = dnsq_command({"--servers", "-j", "-d", "eth7"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out,
              "{\"device\": \"eth7\", \"interface\": null, \"primary\": null, "
              "\"secondary\": null, \"outcome\": \"NO_INTERFACE\", \"reason\": \"eth7: no "
              "interface for this device (the zone script gave none)\"}\n");
}

TEST_F(CommandTest, BadUsageIsStatusTwoWithOneLine) {
    // Each case, and the message part that names what was wrong as typed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "missing HOST"},
        {{"-s", "1.2.3", "h"}, "'1.2.3'"},
        {{"-s", "example.test", "h"}, "'example.test'"},
        {{"-s", "::ffff:127.0.0.1", "h"}, "'::ffff:127.0.0.1' is IPv4 written as IPv6"},
        {{"-s", "::", "h"}, "dnsq: :: names no address"},
        {{"-s", "fe80::1", "h"}, "the link-local server 'fe80::1' needs a scope"},
        {{"-s", "fe80::1%", "h"}, "'fe80::1%' has an empty scope"},
        {{"-s", "fe80::1%nosuch0", "h"}, "the scope of 'fe80::1%nosuch0' is neither"},
        {{"-s", "::1%lo%lo", "h"}, "the scope of '::1%lo%lo' is neither"},
        {{"-s", "2001:db8::1::2", "h"}, "'2001:db8::1::2'"},
        {{"-s", "0.0.0.0", "h"}, "dnsq: 0.0.0.0 names no address"},
        {{"-s", "255.255.255.255", "h"}, "dnsq: 255.255.255.255 names no address"},
        {{"--type", "MX", "h"}, "the type must be A or AAAA: 'MX'"},
        {{"--type", "", "h"}, "the type must be A or AAAA: ''"},
        {{"--mark", "0x", "h"}, "'0x'"},
        {{"--mark", "4294967296", "h"}, "'4294967296'"},
        {{"--mark", "0x100000000", "h"}, "'0x100000000'"},
        {{"--mark", "-1", "h"}, "'-1'"},
        {{"--mark", "0x-1", "h"}, "'0x-1'"},
        {{"--mark", " 1", "h"}, "' 1'"},
        {{"--mark", "12a", "h"}, "'12a'"},
        {{"--source", "192.0.2.300", "h"}, "'192.0.2.300'"},
        {{"--source", "0.0.0.0", "h"}, "0.0.0.0 names no address"},
        {{"--source", "2001:db8::1", "-s", "127.0.0.1", "h"},
         "the source and the server are not of one family: '2001:db8::1'"},
        {{"--servers", "--type", "AAAA"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "--mark", "1"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "--no-edns"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "--source", "127.0.0.1"}, "--servers takes only -d DEV and -j"},
        {{"-s", "010.0.0.1", "h"}, "'010.0.0.1'"},
        {{"-s", "0x7f.0.0.1", "h"}, "'0x7f.0.0.1'"},
        {{"-s", "127.0.0.1 ", "h"}, "'127.0.0.1 '"},
        {{"-s"}, "option '-s' needs a value"},
        {{"-vs"}, "option '-s' needs a value"},
        {{"--server"}, "option '--server' needs a value"},
        {{"--dev"}, "option '--dev' needs a value"},
        {{"--serv", "h"}, "ambiguous option '--serv'"},
        {{"--help=yes"}, "option '--help' takes no value"},
        {{"--servers=1"}, "option '--servers' takes no value"},
        {{"--bogus=1", "h"}, "unknown option '--bogus'"},
        {{"-x", "h"}, "unknown option '-x'"},
        {{"-vx", "h"}, "unknown option '-x'"},
        {{"--device=lo", "-jx", "h"}, "unknown option '-x'"},
        {{"-t", "soon", "h"}, "'soon'"},
        {{"-t", "-5", "h"}, "'-5'"},
        {{"-t", "2147484", "h"}, "'2147484'"},
        {{"-t", "99999999999999999999", "h"}, "'99999999999999999999'"},
        {{"-t", "10x", "h"}, "'10x'"},
        {{"-d", "sixteen-chars-xx", "h"}, "longer than 15 characters: 'sixteen-chars-xx'"},
        {{"-d", "", "h"}, "device name is empty"},
        {{"-f"}, "option '-f' needs a value"},
        {{"-f", "/nonexistent", "h"}, "dnsq: /nonexistent: No such file or directory"},
        {{"--servers", "-f", "names"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "-s", "127.0.0.1"}, "--servers takes only -d DEV"},
        {{"--servers", "-v"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "-t", "100"}, "--servers takes only -d DEV and -j"},
        {{"--servers", "host.test"}, "--servers takes only -d DEV"},
        {{""}, ": not a host name (empty)"},
        {{"."}, ".: not a host name (empty)"},
        {{"a..b"}, "a..b: not a host name (empty label)"},
        {{std::string(63, 'a') + "..b"}, ": not a host name (empty label)"},
        {{".a"}, ".a: not a host name (empty label)"},
        {{"a/b.test"}, "a/b.test: not a host name (contains '/')"},
        {{dotted_name(254)}, ": not a host name (longer than 253 characters)"},
        {{"-j", "-v", "a\x01..b"}, "dnsq: a\\001..b: not a host name (empty label)"},
    };
    for (const auto &[args, message] : cases) {
        Outcome r = dnsq_command(args);
        EXPECT_EQ(r.status, 2) << shown(args);
        EXPECT_EQ(r.out, "") << shown(args);
        EXPECT_TRUE(one_line(r.err)) << shown(args) << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << shown(args) << ": " << r.err;
    }
    EXPECT_TRUE(server_->queries().empty());
}

// Bytes from the zone script, the file, the network or the command line
// reach a terminal only as \DDD (a backslash as \\): no escape sequence, no
// C1 control, no UTF-8 passes raw into a line meant to be read.
TEST_F(CommandTest, EveryLineShowsHostileBytesEscaped) {
    // An erase, a window title, DEL, a C1 CSI, an e acute and a backslash:
    // 15 bytes, the longest interface name.
    const std::string hostile = "\x1b[2J\x1b]0;x\x07\x7f\x9b\xc3\xa9\\";
    const std::string shown_as = "\\027[2J\\027]0;x\\007\\127\\155\\195\\169\\\\";
    install_zone_script(
        "zone_get_iface_bydev() { printf '\\033[2J\\033]0;x\\007\\177\\233\\303\\251\\\\'; }\n");
    const std::string section = "#Interface " + hostile + "\nnameserver 127.0.0.1\n";
    struct Case {
        std::vector<std::string> args;
        std::string file;  // "": the fixture's, which has no such section
        std::string out;   // what stdout holds, "" for nothing
        std::string err;   // what stderr holds
    };
    const std::vector<Case> cases = {
        {{"-v", "-d", "lo", "h.test"},
         section,
         "192.0.2.1\n192.0.2.2\n",
         ";; device lo: interface " + shown_as + " (/lib/zone/zone_api.sh)\n;; interface " +
             shown_as + ": primary 127.0.0.1, secondary none (/tmp/resolv.conf.auto)\n"},
        {{"--servers", "-d", "lo"},
         section,
         "device:    lo\ninterface: " + shown_as + "\nprimary:   127.0.0.1\nsecondary: none\n",
         ""},
        {{"--servers", "-d", "lo"},
         "",
         "",
         "dnsq: /tmp/resolv.conf.auto: no section for interface " + shown_as + "\n"},
        {{"-v", "-d", "lo", "h.test"},
         "",
         "",
         "dnsq: /tmp/resolv.conf.auto: no section for interface " + shown_as + "\n"},
        {{"-s", "127.0.0.1", hostile + ".test"},
         "",
         "",
         "dnsq: " + shown_as + ".test: not found (NXDOMAIN) at 127.0.0.1\n"},
        {{"-v", "-s", "127.0.0.1", hostile + ".test"},
         "",
         "",
         "dnsq: " + shown_as + ".test: not found (NXDOMAIN) at 127.0.0.1\n"},
        {{"a..b" + hostile}, "", "", "dnsq: a..b" + shown_as + ": not a host name (empty label)\n"},
        {{"-f", "/nonexistent/" + hostile}, "", "", "/nonexistent/" + shown_as + ": No such"},
        {{"-d", hostile + hostile}, "", "", "characters: '" + shown_as + shown_as + "'"},
        {{"-s", hostile, "h.test"}, "", "", "address: '" + shown_as + "'"},
        {{"-t", hostile, "h.test"}, "", "", ": '" + shown_as + "'"},
        {{"--" + hostile, "h.test"}, "", "", "unknown option '--" + shown_as + "'"},
        {{"-\x9b", "h.test"}, "", "", "unknown option '-\\155'"},
    };
    for (const Case &c : cases) {
        if (!c.file.empty()) install_nameserver_file(c.file);
        server_->always(
            {answer({"192.0.2.1", "192.0.2.2"},
                    c.args.back().ends_with(".test") && c.args.back() != "h.test" ? rcode_flags(3)
                                                                                  : kAnswerFlags)});
        Outcome r = dnsq_command(c.args);
        for (const std::string *text : {&r.out, &r.err}) {
            const auto raw = std::find_if(text->begin(), text->end(), [](unsigned char byte) {
                return byte != '\n' && (byte < 0x20 || byte > 0x7e);
            });
            EXPECT_EQ(raw, text->end()) << shown(c.args) << ": a raw byte in " << *text;
        }
        EXPECT_EQ(r.out, c.out) << shown(c.args);
        // -v's lines are timed: the query line is left out.
        const std::string err = std::regex_replace(r.err, std::regex(";; query [^\n]*\n"), "");
        EXPECT_NE(err.find(c.err), std::string::npos) << shown(c.args) << ": " << r.err;
        install_nameserver_file(
            "#Interface wan\nnameserver 127.0.0.9\n"
            "#Interface lan\nnameserver 127.0.0.1\nnameserver 192.0.2.53\n");
    }
}

// Several names: each answered by its name, so that each line can only
// come from its own query. "nx" names don't exist, "sf" ones get SERVFAIL,
// "silent" ones get an empty datagram (no reply), "n<i>" ones get
// 10.0.i/256.i%256.
Responder by_name() {
    return [](const Bytes &query) -> Bytes {
        const std::string name = query_name(query);
        if (name.starts_with("silent")) return {};
        ReplyBuilder reply;
        reply.echo(query);
        if (name.starts_with("nx")) return reply.flags(kAnswerFlags | 3).build();
        if (name.starts_with("sf")) return reply.flags(rcode_flags(2)).build();
        const int i = std::atoi(name.c_str() + 1);
        return reply.a("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).build();
    };
}

TEST_F(CommandTest, SeveralNamesInTheOrderGiven) {
    server_->always({by_name()});
    const std::vector<std::string> names = {"n1.test", "nx.test", "silent.test", "n2.test"};
    std::vector<std::string> args = {"-s", "127.0.0.1", "-t", "2000"};
    args.insert(args.end(), names.begin(), names.end());
    Outcome r = dnsq_command(args);
    EXPECT_EQ(r.status, 3);  // the highest: no answer for silent.test
    EXPECT_EQ(r.out, "n1.test 10.0.0.1\nn2.test 10.0.0.2\n");
    EXPECT_EQ(r.err,
              "dnsq: nx.test: not found (NXDOMAIN) at 127.0.0.1\n"
              "dnsq: silent.test: no reply from 127.0.0.1 within 2000 ms\n");

    // -j: one object a line, each the one a single name gets.
    args.insert(args.begin(), "-j");
    r = dnsq_command(args);
    EXPECT_EQ(r.status, 3);
    write_file("/tmp/lines.json", r.out);
    EXPECT_EQ(
        run_program({"/bin/sh", "-c", "python3 -m json.tool --json-lines /tmp/lines.json"}).status,
        0)
        << r.out;
    std::string each;
    for (const std::string &name : names)
        each += dnsq_command({"-j", "-s", "127.0.0.1", "-t", "2000", name}).out;
    EXPECT_EQ(without_times(r.out), without_times(each));

    // -v: each query's line names its name; the statuses, highest first.
    r = dnsq_command({"-v", "-s", "127.0.0.1", "nx.test", "n7.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex(";; nx\\.test: query 127\\.0\\.0\\.1: NXDOMAIN, "
                                            "[0-9]+ ms\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(";; n7\\.test: query 127\\.0\\.0\\.1: NOERROR, 1 address, [0-9]+ ms\n")))
        << r.err;
    EXPECT_EQ(dnsq_command({"-s", "127.0.0.1", "n1.test", "n2.test"}).status, 0);
}

// A name that can't be sent gets its message and status 2; the others go
// on. The servers of the file are read once for all names, and each name
// moves to the secondary as a lookup does.
TEST_F(CommandTest, SeveralNamesThroughTheFile) {
    server_->always({by_name()});
    install_zone_script(
        "zone_get_iface_bydev() { echo run >> /tmp/zone.runs; [ \"$1\" = lo ] && echo lan; }\n");
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.7\nnameserver 127.0.0.1\n");
    unlink("/tmp/zone.runs");
    Outcome r = dnsq_command({"-d", "lo", "n3.test", "a..b", "n4.test"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "n3.test 10.0.0.3\nn4.test 10.0.0.4\n");
    EXPECT_EQ(r.err, "dnsq: a..b: not a host name (empty label)\n");
    EXPECT_EQ(read_file("/tmp/zone.runs").value_or(""), "run\n");
    EXPECT_EQ(server_->queries().size(), 2U);

    // No server to ask: said once, and every name fails.
    install_nameserver_file("#Interface lan\n");
    r = dnsq_command({"-d", "lo", "n3.test", "n4.test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dnsq: /tmp/resolv.conf.auto: no name server for interface lan\n");
}

// -f: the arguments' names first, then the file's, blank lines passed over.
TEST_F(CommandTest, NamesFromStandardInput) {
    server_->always({by_name()});
    write_file("/tmp/names.txt", "n5.test\n\n  n6.test \r\n\t\nnx.test\n");
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-f", "-", "n4.test"}, "/tmp/names.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "n4.test 10.0.0.4\nn5.test 10.0.0.5\nn6.test 10.0.0.6\n");
    EXPECT_EQ(r.err, "dnsq: nx.test: not found (NXDOMAIN) at 127.0.0.1\n");
    // A file of one name is still the several-name form.
    write_file("/tmp/names.txt", "n8.test\n");
    EXPECT_EQ(dnsq_command({"-s", "127.0.0.1", "-f", "/tmp/names.txt"}).out, "n8.test 10.0.0.8\n");
}

// 1,000 names under a limit of 64 descriptors: as many in flight as fit,
// the rest wait their turn.
TEST_F(CommandTest, AThousandNamesUnderALowDescriptorLimit) {
    server_->always({by_name()});
    std::string names, want;
    for (int i = 0; i < 1000; ++i) {
        names += numbered_name("n", static_cast<std::size_t>(i), ".test\n");
        want += numbered_name("n", static_cast<std::size_t>(i), ".test 10.0.") +
                std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    }
    write_file("/tmp/names.txt", names);
    Outcome r = run_program(
        {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" -s 127.0.0.1 -f -", command_path()},
        "/tmp/names.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
}

// Every name but the silent ones answered with one address.
Responder all_but_silent() {
    return [](const Bytes &query) -> Bytes {
        if (query_name(query).starts_with("silent")) return {};
        ReplyBuilder reply;
        reply.echo(query);
        return reply.a("192.0.2.1").build();
    };
}

// The results decided behind a name still waiting are held until it
// decides, but only a bounded number of them: 100,000 names behind a
// silent one fit in a few megabytes, not in one host entry each.
TEST_F(CommandTest, ResultsWaitingBehindASlowNameAreBounded) {
    server_->always({all_but_silent()});
    // Under an emulator, where the memory can't be judged, fewer go.
    const std::size_t kNames = runs_natively() ? 100000 : 20000;
    std::string names = "silent.test\n", want;
    for (std::size_t i = 0; i < kNames; ++i) {
        names += numbered_name("n", i, ".test\n");
        want += numbered_name("n", i, ".test 192.0.2.1\n");
    }
    write_file("/tmp/names.txt", names);
    // Each answered name has ten seconds for its reply, loaded machine or
    // not: -t 0 stands for the library's 10 s, and the message says so.
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-t", "0", "-f", "/tmp/names.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "dnsq: silent.test: no reply from 127.0.0.1 within 10000 ms\n");
    EXPECT_TRUE(r.out == want) << "output of " << r.out.size() << " bytes, not the " << want.size()
                               << " expected";
    // An emulator's memory or a sanitizer's would be counted too.
    if (runs_natively() && DNSQ_ALLOCATOR_INTERPOSED) {
        EXPECT_LT(r.max_rss_kib, 32 * 1024);
    }
}

// Output that could not be written is no success: a message and status 3,
// for one name, several and -j, and --servers. A closed standard output
// stays closed: no socket takes its number and gets the output.
TEST_F(CommandTest, OutputThatCouldNotBeWrittenIsNoSuccess) {
    server_->always({by_name()});
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += numbered_name("n", static_cast<std::size_t>(i), ".test\n");
    write_file("/tmp/names.txt", many);
    struct Case {
        const char *out;  // null: closed
        std::vector<std::string> args;
        std::string message;
    };
    const std::string full = "dnsq: standard output: No space left on device\n";
    const std::string closed = "dnsq: standard output: Bad file descriptor\n";
    const std::vector<Case> cases = {
        {"/dev/full", {"-s", "127.0.0.1", "n1.test"}, full},
        {"/dev/full", {"-j", "-s", "127.0.0.1", "n1.test"}, full},
        {"/dev/full", {"-j", "-s", "127.0.0.1", "nx.test"}, full},
        {"/dev/full", {"-s", "127.0.0.1", "n1.test", "n2.test"}, full},
        {"/dev/full", {"-s", "127.0.0.1", "-f", "/tmp/names.txt"}, full},
        {"/dev/full", {"--servers", "-d", "lo"}, full},
        {"/dev/full", {"--version"}, full},
        {nullptr, {"-s", "127.0.0.1", "n1.test"}, closed},
        {nullptr, {"-j", "-v", "-s", "127.0.0.1", "n1.test"}, closed},
        {nullptr, {"-s", "127.0.0.1", "-f", "/tmp/names.txt"}, closed},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), command_path());
        Streams streams;
        streams.out = c.out;
        const std::size_t before = server_->queries().size();
        Outcome r = run_with(args, streams);
        EXPECT_EQ(r.status, 3) << shown(c.args);
        // -v's lines come first; the failed output is the last word.
        EXPECT_TRUE(r.err.ends_with(c.message)) << shown(c.args) << ": " << r.err;
        const std::vector<Query> queries = server_->queries();
        for (std::size_t i = before; i < queries.size(); ++i) {
            const std::string name = query_name(queries[i].bytes);
            EXPECT_TRUE(name.ends_with(".test")) << shown(c.args) << ": a datagram of " << name;
        }
        // Several names stop once the output fails: those not yet sent are not.
        if (c.args.back() == "/tmp/names.txt") {
            EXPECT_LT(queries.size() - before, 300U) << shown(c.args);
        }
    }
    // Nothing to write, nothing failed: the status is the lookup's.
    Streams streams;
    streams.out = "/dev/full";
    EXPECT_EQ(run_with({command_path(), "-s", "127.0.0.1", "nx.test"}, streams).status, 1);

    // A reader that went away ends the command by SIGPIPE, as for any filter.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    close(pipe_fds[0]);
    streams.out_fd = pipe_fds[1];
    Outcome r = run_with({command_path(), "-s", "127.0.0.1", "-f", "/tmp/names.txt"}, streams);
    close(pipe_fds[1]);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
}

// The datagrams a run wrote on standard error, one a write, when its
// standard error is a packet socket.
std::vector<std::string> messages_of(std::vector<std::string> args, const char *input = nullptr) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {"socketpair"};
    args.insert(args.begin(), command_path());
    Streams streams;
    streams.input = input;
    streams.err_fd = pair[1];
    std::vector<std::string> messages;
    // Read while it runs: a full socket would hold the command up.
    std::thread reader([&messages, fd = pair[0]] {
        char buf[1 << 16];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) messages.emplace_back(buf, n);
    });
    run_with(std::move(args), std::move(streams));
    close(pair[1]);
    reader.join();
    close(pair[0]);
    return messages;
}

// Each message goes out in one write, so that two runs sharing a log don't
// mix their lines; a refused name is shown by its first 255 bytes at most.
TEST_F(CommandTest, EachMessageIsOneWrite) {
    server_->always({by_name()});
    const std::string huge(2 << 20, 'x');
    write_file("/tmp/names.txt", "a..b\nnx.test\n" + huge + "\n\x1b..\n");
    const std::vector<std::string> messages = messages_of(
        {"-v", "-s", "127.0.0.1", "-t", "200", "-f", "/tmp/names.txt", "n1.test", "silent.test"});
    ASSERT_FALSE(messages.empty());
    for (const std::string &m : messages)
        EXPECT_TRUE(one_line(m)) << "a write of " << m.size() << " bytes: " << m.substr(0, 300);
    const std::string cut = "dnsq: " + std::string(255, 'x') + "...: not a host name (";
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string &m) { return m.starts_with(cut); }),
              1);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "dnsq: \\027..: not a host name (empty label)\n"),
              messages.end());
    // One name, -v: each step's line whole.
    for (const std::string &m : messages_of({"-v", "-d", "lo", "-t", "200", "silent.test"}))
        EXPECT_TRUE(one_line(m)) << m;
    // The one-name form cuts a refused name too, and a usage message is one write.
    // (An argument is at most 128 KiB.)
    std::vector<std::string> one = messages_of({std::string(100000, 'x') + ".test"});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_TRUE(one[0].starts_with(cut)) << one[0].substr(0, 300);
    one = messages_of({"-t", "soon", "h.test"});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_TRUE(one_line(one[0])) << one[0];
}

// A NUL inside a line of -f's file can't be sent: the name would end
// there. The line is refused as a name that can't be sent, and not asked.
TEST_F(CommandTest, ANulInAFileLineIsRefused) {
    server_->always({by_name()});
    write_file("/tmp/names.txt", std::string("n1.test\nn3.test\0evil.example\n", 29) + "n2.test\n");
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-f", "/tmp/names.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "n1.test 10.0.0.1\nn2.test 10.0.0.2\n");
    EXPECT_EQ(r.err, "dnsq: n3.test\\000evil.example: not a host name (contains a NUL byte)\n");
    for (const Query &q : server_->queries()) EXPECT_NE(query_name(q.bytes), "n3.test");
}

// The environment that preloads the socket seam into the command.
std::vector<std::string> preload_env(std::vector<std::string> more) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    more.push_back("LD_PRELOAD=" SOCKET_CAP_PRELOAD);
    // The preload comes before a sanitizer's runtime.
    more.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   ":verify_asan_link_order=0");
    return more;
}

// A send that finds no descriptor left, while others are in flight, waits
// for one of them to decide. Sockets are capped at 3 here, far below what
// the descriptor limit leaves, so every fourth send meets EMFILE.
TEST_F(CommandTest, ASendWithoutADescriptorWaitsItsTurn) {
    if (!runs_natively()) GTEST_SKIP() << "the preload is for this build's own command";
    server_->always({by_name()});
    std::string names, want;
    for (int i = 0; i < 40; ++i) {
        names += numbered_name("n", static_cast<std::size_t>(i), ".test\n");
        want += numbered_name("n", static_cast<std::size_t>(i), ".test 10.0.0.") +
                std::to_string(i) + "\n";
    }
    write_file("/tmp/names.txt", names);
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-f", "/tmp/names.txt"}, nullptr,
                             preload_env({"DNSQ_TEST_SOCKETS=3"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
}

// Binding to the device refused (EPERM, as for a program without
// CAP_NET_RAW on older kernels) is named, not taken for a failed send.
TEST_F(CommandTest, BindingToTheDeviceRefusedIsNamed) {
    if (!runs_natively()) GTEST_SKIP() << "the preload is for this build's own command";
    const std::string message =
        "dnsq: lo: binding to the device not allowed (before Linux 5.7 it needs CAP_NET_RAW)\n";
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-d", "lo", "host.test"},
             {"-s", "127.0.0.1", "-d", "lo", "host.test"},
             {"-j", "-d", "lo", "host.test"},
             {"-d", "lo", "n1.test", "n2.test"},
         }) {
        Outcome r = dnsq_command(args, nullptr, preload_env({"DNSQ_TEST_BIND_DEVICE_REFUSED=1"}));
        EXPECT_EQ(r.status, 3) << shown(args);
        EXPECT_EQ(r.err, args.back() == "n2.test" ? message + message : message) << shown(args);
        if (args[0] == "-j") {
            EXPECT_NE(r.out.find("\"outcome\": \"NOT_PERMITTED\""), std::string::npos) << r.out;
        }
    }
    EXPECT_TRUE(server_->queries().empty());
}

TEST_F(CommandTest, TheLongestNamesAndDevicesGoOut) {
    // 253 characters (and one final dot), a device of 15: accepted, so the
    // outcome is the lookup's, not a usage error.
    const std::string name = dotted_name(253);
    EXPECT_EQ(dnsq_command({"-s", "127.0.0.1", name + "."}).status, 0);
    EXPECT_EQ(dnsq_command({"-s", "127.0.0.1", "-d", "fifteen-chars-x", "h.test"}).status, 3);
    EXPECT_EQ(dnsq_command({"-s", "127.0.0.1", "-t", "2147483", "h.test"}).status, 0);
}

TEST_F(CommandTest, HelpAndVersion) {
    Outcome r = dnsq_command({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: dnsq"), std::string::npos);
    for (const char *status : {"  0  ", "  1  ", "  2  ", "  3  "})
        EXPECT_NE(r.out.find(status), std::string::npos) << status;
    r = dnsq_command({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dnsq " DNSQ_VERSION "\n");
}

// The batch's scheduler. Under a high descriptor limit, at most 64
// queries are in flight, all of them at once when the names allow.
TEST_F(CommandTest, AtMost64InFlightUnderAHighLimit) {
    if (!runs_natively()) GTEST_SKIP() << "the preload is for this build's own command";
    server_->always({by_name()});
    std::string names, want;
    for (int i = 0; i < 300; ++i) {
        names += numbered_name("n", static_cast<std::size_t>(i), ".test\n");
        want += numbered_name("n", static_cast<std::size_t>(i), ".test 10.0.") +
                std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    }
    write_file("/tmp/names.txt", names);
    unlink("/tmp/peak.txt");
    Outcome r = run_program(
        {"/bin/sh", "-c", "ulimit -n 4096 && exec \"$0\" -s 127.0.0.1 -f /tmp/names.txt",
         command_path()},
        nullptr, preload_env({"DNSQ_TEST_SOCKETS_PEAK=/tmp/peak.txt"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(read_file("/tmp/peak.txt").value_or("none"), "64\n");
}

// Each name of a batch moves to the secondary as a lookup does, also when
// the secondary is the primary again: asked twice, then decided.
TEST_F(CommandTest, ABatchWhoseSectionNamesOneServerTwice) {
    server_->always({by_name()});
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n");
    Outcome r = dnsq_command({"-j", "-d", "lo", "sf1.test", "n1.test", "sf2.test", "nx.test"});
    EXPECT_EQ(r.status, 3);
    const std::string servfail_twice =
        "\"queries\": [{\"server\": \"127.0.0.1\", \"edns\": true, \"outcome\": \"SERVFAIL\", "
        "\"ms\": 0}, {\"server\": \"127.0.0.1\", \"edns\": true, \"outcome\": \"SERVFAIL\", "
        "\"ms\": 0}]}";
    const std::string nx_twice =
        "\"queries\": [{\"server\": \"127.0.0.1\", \"edns\": true, \"outcome\": \"NXDOMAIN\", "
        "\"ms\": 0}, {\"server\": \"127.0.0.1\", \"edns\": true, \"outcome\": \"NXDOMAIN\", "
        "\"ms\": 0}]}";
    std::vector<std::string> lines;
    const std::string out = without_times(r.out);
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4U) << r.out;
    EXPECT_TRUE(lines[0].ends_with(servfail_twice)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("\"outcome\": \"NOERROR\", \"ms\": 0}]}")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(servfail_twice)) << lines[2];
    EXPECT_TRUE(lines[3].ends_with(nx_twice)) << lines[3];
    std::map<std::string, int> asked;
    for (const Query &q : server_->queries()) ++asked[query_name(q.bytes)];
    EXPECT_EQ(asked, (std::map<std::string, int>{
                         {"sf1.test", 2}, {"n1.test", 1}, {"sf2.test", 2}, {"nx.test", 2}}));
}

// A failure that arrives decides its name at once: SERVFAIL and a closed
// port are not taken for "nothing yet" and waited out.
TEST_F(CommandTest, AFailureInABatchIsNotWaitedOut) {
    server_->always({by_name()});
    Outcome r = dnsq_command({"-s", "127.0.0.1", "-t", "5000", "sf1.test", "n1.test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "n1.test 10.0.0.1\n");
    EXPECT_EQ(r.err, "dnsq: sf1.test: server failure (SERVFAIL) at 127.0.0.1\n");
    // Nothing listens on 127.0.0.7: the kernel's port unreachable.
    r = dnsq_command({"-s", "127.0.0.7", "-t", "5000", "n1.test", "n2.test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "dnsq: n1.test: connection refused (ICMP port unreachable) at 127.0.0.7\n"
              "dnsq: n2.test: connection refused (ICMP port unreachable) at 127.0.0.7\n");

    // A port unreachable that comes while the batch waits is a POLLERR
    // alone: it is read at once, not when the time is up. (Sent 100 ms
    // after the query, so that it finds the command in its wait; the
    // socket's error would tell the same outcome at the deadline, so each
    // query's time tells that it was not waited out.)
    const int raw = close_after_server(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    ASSERT_GE(raw, 0) << std::strerror(errno);
    ScriptedServer::Options options;
    options.on_query = [raw](const Query &q) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send_icmp_error(raw, 3, 3, q, inet_addr("127.0.0.1"));
    };
    ASSERT_TRUE(restart_server(options));
    server_->always(Step{});
    r = dnsq_command({"-j", "-s", "127.0.0.1", "-t", "20000", "n1.test", "n2.test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "dnsq: n1.test: connection refused (ICMP port unreachable) at 127.0.0.1\n"
              "dnsq: n2.test: connection refused (ICMP port unreachable) at 127.0.0.1\n");
    const std::regex query_time("\"outcome\": \"CONNREFUSED\", \"ms\": ([0-9]+)\\}");
    int queries = 0;
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), query_time);
         m != std::sregex_iterator(); ++m, ++queries)
        EXPECT_LT(std::stol((*m)[1]), 20000) << r.out;
    EXPECT_EQ(queries, 2) << r.out;
}

// The batch's status is the highest of its names', in any order.
TEST_F(CommandTest, ABatchHasTheHighestStatusOfItsNames) {
    server_->always({by_name()});
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"sf1.test", "a..b"}, 3},   {{"a..b", "sf1.test"}, 3},   {{"nx.test", "a..b"}, 2},
        {{"a..b", "nx.test"}, 2},    {{"n1.test", "nx.test"}, 1}, {{"nx.test", "n1.test"}, 1},
        {{"n1.test", "n2.test"}, 0},
    };
    for (const auto &[names, status] : cases) {
        std::vector<std::string> args = {"-s", "127.0.0.1"};
        args.insert(args.end(), names.begin(), names.end());
        EXPECT_EQ(dnsq_command(args).status, status) << shown(args);
    }
}

// Each name's first query gets SERVFAIL, its second the address by_name
// gives: every name moves to its secondary once, and answers there.
Responder fails_first() {
    auto asked = std::make_shared<std::set<std::string>>();
    return [asked, answered = by_name()](const Bytes &query) -> Bytes {
        if (asked->insert(query_name(query)).second) {
            ReplyBuilder reply;
            reply.echo(query);
            return reply.flags(rcode_flags(2)).build();
        }
        return answered(query);
    };
}

// Names n0.test ... n<count-1>.test in /tmp/names.txt; the lines by_name's
// answers give them.
std::string numbered_names(int count) {
    std::string names, want;
    for (int i = 0; i < count; ++i) {
        names += numbered_name("n", static_cast<std::size_t>(i), ".test\n");
        want += numbered_name("n", static_cast<std::size_t>(i), ".test 10.0.") +
                std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    }
    write_file("/tmp/names.txt", names);
    return want;
}

// The command under a descriptor limit of `limit`, handed no descriptor but
// 0, 1 and 2, so that the limit leaves exactly what it says; with
// `stdin_closed`, 0 is closed too, for the loader to open the libraries
// on. Ended after 30 s (status 124), so that a scheduler that never starts
// a lookup fails the test rather than hanging it.
Outcome dnsq_under_limit(int limit, bool stdin_closed, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/env", "timeout", "30", "bash", "-c",
                 std::string("for fd in /proc/$$/fd/*; do fd=${fd##*/};"
                             " if ((fd > 2)) && [[ -e /proc/$$/fd/$fd ]]; then exec {fd}>&-; fi;"
                             " done; ") +
                     (stdin_closed ? "exec <&-; " : "") + "ulimit -n " + std::to_string(limit) +
                     " && exec \"$@\"",
                 "bash", command_path()});
    return run_program(std::move(args));
}

// Whether the command runs under an emulator, through a wrapper script:
// the emulator's own descriptors then count against the limit.
bool emulated() {
    return read_file(command_path()).value_or("").starts_with("#!");
}

// A failover opens the secondary's socket before it closes the primary's,
// so the batch leaves one descriptor under the limit for it: under a limit
// of 16, 100 names that each move to the secondary all answer there.
TEST_F(CommandTest, EachFailoverUnderADescriptorLimitFindsADescriptor) {
    server_->always({fails_first()});
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n");
    const std::string want = numbered_names(100);
    Outcome r = dnsq_under_limit(16, false, {"-d", "lo", "-f", "/tmp/names.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(server_->queries().size(), 200U);
}

// With one descriptor free under the limit, the names go one at a time.
TEST_F(CommandTest, OneDescriptorFreeTakesTheNamesInTurn) {
    if (emulated()) GTEST_SKIP() << "the emulator's own descriptors count against the limit";
    server_->always({by_name()});
    const std::string want = numbered_names(5);
    Outcome r = dnsq_under_limit(4, false, {"-s", "127.0.0.1", "-f", "/tmp/names.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(server_->queries().size(), 5U);
}

// With no descriptor free at all, each name fails at once, told why,
// instead of waiting for a descriptor that nothing will free.
TEST_F(CommandTest, NoDescriptorFreeFailsEachNameAtOnce) {
    if (emulated()) GTEST_SKIP() << "the emulator's own descriptors count against the limit";
    // A sanitizer's runtime, started with 0 closed, opens a file there and
    // tries to move it above 2 until it can, which it never can here.
    if (!DNSQ_ALLOCATOR_INTERPOSED) GTEST_SKIP() << "a sanitizer's runtime needs a descriptor";
    for (const std::vector<std::string> &names :
         std::vector<std::vector<std::string>>{{"n1.test"}, {"n1.test", "n2.test"}}) {
        std::vector<std::string> args = {"-s", "127.0.0.1"};
        args.insert(args.end(), names.begin(), names.end());
        Outcome r = dnsq_under_limit(3, true, args);
        EXPECT_EQ(r.status, 3) << shown(args);
        EXPECT_EQ(r.out, "") << shown(args);
        std::string want_err;
        for (const std::string &name : names)
            want_err += "dnsq: " + name + ": query not sent \\(.+\\) at 127\\.0\\.0\\.1\n";
        EXPECT_TRUE(std::regex_match(r.err, std::regex(want_err))) << shown(args) << r.err;
    }
    EXPECT_TRUE(server_->queries().empty());
}

// The batch polls only the sockets of the lookups in flight: after a
// failover, the secondary's socket and not the primary's, closed by then
// (a poll that finds its descriptor closed returns at once, so the wait
// would spin until the reply came; one reused would wait on another
// name's socket).
TEST_F(CommandTest, EachPollIsOnTheSocketsInFlight) {
    if (!runs_natively()) GTEST_SKIP() << "the preload is for this build's own command";
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n");
    for (const int count : {1, 2, 100}) {
        server_->always({fails_first()});
        const std::string want = numbered_names(count);
        unlink("/tmp/polls.txt");
        Outcome r = dnsq_command({"-d", "lo", "-f", "/tmp/names.txt"}, nullptr,
                                 preload_env({"DNSQ_TEST_POLLS=/tmp/polls.txt"}));
        EXPECT_EQ(r.status, 0) << count;
        EXPECT_EQ(r.out, want) << count;
        const std::string polls = read_file("/tmp/polls.txt").value_or("none");
        EXPECT_TRUE(std::regex_match(polls, std::regex("[1-9][0-9]* 0\n")))
            << count << ": " << polls;
    }
}

// The batch waits until the first of its lookups' times is up, not the
// last: a name whose primary stays silent moves to its secondary at its own
// time, whatever another name that moved on later still waits for. Here
// x.test's SERVFAIL comes 2 s late, so its secondary's time is up 2 s after
// a.test's primary's; the secondary answers x.test only once a.test has
// moved on, which a batch that waited for x.test's time would do too late.
TEST_F(CommandTest, ABatchWaitsOnlyUntilItsFirstTimeIsUp) {
    struct Seen {
        std::map<std::string, int> asked;
        std::optional<Query> x_again;  // x.test's query to its secondary
    };
    auto seen = std::make_shared<Seen>();
    const int beside = close_after_server(udp_socket_at("127.0.0.1", 53));
    ASSERT_GE(beside, 0);
    ScriptedServer::Options options;
    options.on_query = [seen, beside](const Query &q) {
        const std::string name = query_name(q.bytes);
        const int n = ++seen->asked[name];
        if (name == "x.test" && n == 1) std::this_thread::sleep_for(std::chrono::seconds(2));
        if (name == "x.test" && n == 2) seen->x_again = q;
        if (name == "a.test" && n == 2 && seen->x_again) {
            ReplyBuilder reply;
            const Bytes answer = reply.echo(seen->x_again->bytes).a("192.0.2.9").build();
            sendto(beside, answer.data(), answer.size(), 0,
                   reinterpret_cast<const sockaddr *>(&seen->x_again->from),
                   sizeof seen->x_again->from);
        }
    };
    ASSERT_TRUE(restart_server(options));
    server_->always({[seen](const Bytes &query) -> Bytes {
        const std::string name = query_name(query);
        const int n = seen->asked[name];
        ReplyBuilder reply;
        reply.echo(query);
        if (name == "x.test" && n == 1) return reply.flags(rcode_flags(2)).build();
        if (name == "a.test" && n == 2) return reply.a("192.0.2.1").build();
        return {};
    }});
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n");
    // x.test first: at a wait's end it is stepped before a.test, so that its
    // time, once up, ends it before a.test's move can bring its answer.
    Outcome r = dnsq_command({"-d", "lo", "-t", "4000", "x.test", "a.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "x.test 192.0.2.9\na.test 192.0.2.1\n");
}

// A name server on [::1]:53, one thread: AAAA records 2001:db8::1 and
// 2001:db8::2 for an AAAA query, A record 192.0.2.7 for any other.
class Ipv6Server {
  public:
    Ipv6Server() {
        fd_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        at.sin6_port = htons(53);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~Ipv6Server() {
        stop_ = true;
        if (thread_.joinable()) {
            // A datagram of its own wakes the thread.
            sockaddr_in6 at{};
            at.sin6_family = AF_INET6;
            at.sin6_addr = in6addr_loopback;
            at.sin6_port = htons(53);
            const int waker = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sendto(waker, "", 0, 0, reinterpret_cast<sockaddr *>(&at), sizeof at);
            close(waker);
            thread_.join();
        }
        if (fd_ >= 0) close(fd_);
    }
    bool serving() const { return thread_.joinable(); }
    int queries() const { return queries_; }

  private:
    void serve() {
        unsigned char buf[1500];
        while (!stop_) {
            sockaddr_in6 from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (stop_) return;
            if (n < 12) continue;
            ++queries_;
            const Bytes query(buf, buf + n);
            ReplyBuilder reply;
            reply.echo(query);
            const std::size_t qtype_at = 12 + encode_name(query_name(query)).size();
            if (qtype_at + 1 < query.size() && query[qtype_at] == 0 && query[qtype_at + 1] == 28)
                reply.aaaa("2001:db8::1").aaaa("2001:db8::2");
            else
                reply.a("192.0.2.7");
            const Bytes out = reply.build();
            sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_ = false;
    std::atomic<int> queries_ = 0;
    std::thread thread_;
};

// --type AAAA and IPv6 servers: -s with an IPv6 address, a file whose
// section holds both families, --servers showing them, and every mode
// (one name, several, -v, -j) with each.
TEST_F(CommandTest, AaaaRecordsAndIpv6Servers) {
    Ipv6Server v6;
    ASSERT_TRUE(v6.serving()) << std::strerror(errno);
    server_->always({by_name()});
    Outcome r = dnsq_command({"-s", "::1", "--type", "AAAA", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "2001:db8::1\n2001:db8::2\n");
    r = dnsq_command({"-s", "::1", "host.test"});
    EXPECT_EQ(r.out, "192.0.2.7\n");
    r = dnsq_command({"-j", "-s", "::1", "--type", "aaaa", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_times(r.out),
              "{\"name\": \"host.test\", \"type\": \"AAAA\", \"addresses\": [\"2001:db8::1\", "
              "\"2001:db8::2\"], \"interface\": null, \"device\": null, \"server\": \"::1\", "
              "\"outcome\": \"NOERROR\", \"reason\": null, \"ms\": 0, \"queries\": [{\"server\": "
              "\"::1\", \"edns\": true, \"outcome\": \"NOERROR\", \"ms\": 0}]}\n");

    // A section of both families, in file order: the IPv6 primary answers.
    install_nameserver_file("#Interface lan\nnameserver ::1\nnameserver 127.0.0.1\n");
    r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "device:    lo\ninterface: lan\nprimary:   ::1\nsecondary: 127.0.0.1\n");
    r = dnsq_command({"--servers", "-j", "-d", "lo"});
    EXPECT_NE(r.out.find("\"primary\": \"::1\", \"secondary\": \"127.0.0.1\""), std::string::npos)
        << r.out;
    r = dnsq_command({"-d", "lo", "--type", "AAAA", "n1.test", "n2.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "n1.test 2001:db8::1\nn1.test 2001:db8::2\nn2.test 2001:db8::1\nn2.test "
              "2001:db8::2\n");
    write_file("/tmp/names.txt", "n3.test\n");
    r = dnsq_command({"-v", "-d", "lo", "--type", "AAAA", "-f", "/tmp/names.txt"});
    EXPECT_EQ(r.out, "n3.test 2001:db8::1\nn3.test 2001:db8::2\n");
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(";; interface lan: primary ::1, secondary 127\\.0\\.0\\.1 .*\n"
                          ";; n3\\.test: query ::1 through lo: NOERROR, 2 addresses, [0-9]+ ms\n")))
        << r.err;

    // The IPv4 secondary knows no AAAA (it answers A records): NODATA.
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\n");
    r = dnsq_command({"-d", "lo", "--type", "AAAA", "n1.test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "dnsq: n1.test: no address (NODATA: no AAAA record) at 127.0.0.1 through lo\n");
    r = dnsq_command({"-v", "-d", "lo", "--type", "AAAA", "n1.test"});
    EXPECT_NE(r.err.find(": NODATA (no AAAA record), "), std::string::npos) << r.err;

    // A scope by name or number is shown by its device's name.
    install_nameserver_file("#Interface lan\nnameserver fe80::53%lo\nnameserver fe80::54%1\n");
    r = dnsq_command({"--servers", "-d", "lo"});
    EXPECT_EQ(r.out,
              "device:    lo\ninterface: lan\nprimary:   fe80::53%lo\nsecondary: fe80::54%lo\n");
}

// The options of the new calls reach each query, for one name and for
// several: EDNS0 by default and not with --no-edns, the source address,
// the firewall mark; their refusals are named.
TEST_F(CommandTest, SourceMarkAndEdnsReachEachQuery) {
    server_->always({by_name()});
    // ARCOUNT: the OPT record.
    const auto additional = [](const Query &q) { return q.bytes[10] << 8 | q.bytes[11]; };
    for (const std::vector<std::string> &names :
         std::vector<std::vector<std::string>>{{"n1.test"}, {"n1.test", "n2.test"}}) {
        for (const bool edns : {true, false}) {
            std::vector<std::string> args = {"-s", "127.0.0.1", "--source", "127.0.0.2"};
            if (!edns) args.push_back("--no-edns");
            args.insert(args.end(), names.begin(), names.end());
            const std::size_t before = server_->queries().size();
            Outcome r = dnsq_command(args);
            EXPECT_EQ(r.status, 0) << shown(args) << r.err;
            const std::vector<Query> queries = server_->queries();
            ASSERT_EQ(queries.size() - before, names.size()) << shown(args);
            for (std::size_t i = before; i < queries.size(); ++i) {
                EXPECT_EQ(additional(queries[i]), edns ? 1 : 0) << shown(args);
                EXPECT_EQ(queries[i].from.sin_addr.s_addr, inet_addr("127.0.0.2")) << shown(args);
            }
        }
    }
    Outcome r = dnsq_command({"-j", "--no-edns", "-s", "127.0.0.1", "n1.test"});
    EXPECT_NE(r.out.find("\"edns\": false"), std::string::npos) << r.out;

    // Not this host's address: named, status 3, nothing sent.
    const std::size_t before = server_->queries().size();
    const std::string not_ours =
        "dnsq: n1.test: query not sent (source 192.0.2.99 is not an address of this host) at "
        "127.0.0.1\n";
    r = dnsq_command({"-s", "127.0.0.1", "--source", "192.0.2.99", "n1.test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, not_ours);
    r = dnsq_command({"-j", "-s", "127.0.0.1", "--source", "192.0.2.99", "n1.test"});
    EXPECT_NE(r.out.find("\"outcome\": \"SOURCE_NOT_LOCAL\""), std::string::npos) << r.out;
    EXPECT_EQ(server_->queries().size(), before);
    // A source of the other family than a server of the file's: refused.
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\nnameserver ::1\n");
    r = dnsq_command({"-d", "lo", "--source", "127.0.0.1", "n1.test", "n2.test"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dnsq: source 127.0.0.1 and server ::1 are not of one family\n");

    if (!runs_natively()) GTEST_SKIP() << "the preload is for this build's own command";
    // The mark, in decimal or hex, on every query's socket.
    unlink("/tmp/marks.txt");
    r = dnsq_command({"-s", "127.0.0.1", "--mark", "0x200", "n1.test", "n2.test"}, nullptr,
                     preload_env({"DNSQ_TEST_MARKS=/tmp/marks.txt"}));
    EXPECT_EQ(r.status, 0) << r.err;
    r = dnsq_command({"-s", "127.0.0.1", "--mark", "513", "n1.test"}, nullptr,
                     preload_env({"DNSQ_TEST_MARKS=/tmp/marks.txt"}));
    EXPECT_EQ(read_file("/tmp/marks.txt").value_or(""), "512\n512\n513\n");
    // Without CAP_NET_ADMIN the mark is refused, and the query not sent
    // (since Linux 5.17 CAP_NET_RAW also allows it: both go).
    const std::string no_cap =
        "dnsq: n1.test: setting the firewall mark needs CAP_NET_ADMIN (mark 0x200)\n";
    for (const std::vector<std::string> &names :
         std::vector<std::vector<std::string>>{{"n1.test"}, {"n1.test", "n1.test"}}) {
        std::vector<std::string> args = {"/usr/bin/setpriv",
                                         "--bounding-set=-net_admin,-net_raw",
                                         "--inh-caps=-net_admin",
                                         command_path(),
                                         "-s",
                                         "127.0.0.1",
                                         "--mark",
                                         "0x200"};
        args.insert(args.end(), names.begin(), names.end());
        r = run_program(args);
        EXPECT_EQ(r.status, 3) << shown(args);
        EXPECT_EQ(r.err, names.size() == 1 ? no_cap : no_cap + no_cap) << shown(args);
    }
}

// A server that knows no EDNS0 (FORMERR to an OPT record) is asked again
// without it, and -v and -j tell both queries.
TEST_F(CommandTest, ARetryWithoutEdnsIsTold) {
    server_->always({[](const Bytes &query) -> Bytes {
        ReplyBuilder reply;
        reply.echo(query);
        if (query[11] != 0) return reply.flags(rcode_flags(1)).build();
        return reply.a("192.0.2.1").build();
    }});
    Outcome r = dnsq_command({"-v", "-s", "127.0.0.1", "host.test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "192.0.2.1\n");
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(";; query 127\\.0\\.0\\.1: NO_RECOVERY \\([^)]*\\), [0-9]+ ms\n"
                          ";; query 127\\.0\\.0\\.1 again without EDNS: NOERROR, 1 address, "
                          "[0-9]+ ms\n")))
        << r.err;
    r = dnsq_command({"-j", "-s", "127.0.0.1", "host.test", "n2.test"});
    EXPECT_NE(without_times(r.out).find("\"queries\": [{\"server\": \"127.0.0.1\", \"edns\": true, "
                                        "\"outcome\": \"NO_RECOVERY\", \"ms\": 0}, {\"server\": "
                                        "\"127.0.0.1\", \"edns\": false, \"outcome\": "
                                        "\"NOERROR\", \"ms\": 0}]}\n"),
              std::string::npos)
        << r.out;
    // Without EDNS0 from the start: one query, no retry to tell.
    r = dnsq_command({"-v", "--no-edns", "-s", "127.0.0.1", "host.test"});
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(";; query 127\\.0\\.0\\.1: NOERROR, 1 address, [0-9]+ ms\n")))
        << r.err;
}

}  // namespace
}  // namespace dnsq::test
