// The zone queries against a stand-in zone script at the real path, inside
// the sandbox: what the script receives, and what reaches the result field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "dnsq.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/signal_storm.h"

namespace {

constexpr char kLog[] = "/tmp/zone.log";
constexpr char kAnswer[] = "/tmp/zone.answer";
constexpr char kCanary[] = "/tmp/canary";
constexpr char kScriptPath[] = "/lib/zone/zone_api.sh";

// Each function logs which one ran, how many arguments it got and its first
// one, then answers with the bytes the test left in /tmp/zone.answer.
constexpr char kLoggingScript[] = R"(zone_get_iface_bydev() {
    printf '%s\n' ifaces "$#" "$1" >> /tmp/zone.log
    cat /tmp/zone.answer
}
zone_get_effect_devices() {
    printf '%s\n' devices "$#" "$1" >> /tmp/zone.log
    cat /tmp/zone.answer
}
)";

using dnsq::test::read_file;

bool exists(const char *path) {
    return access(path, F_OK) == 0;
}

struct ZoneFunction {
    const char *tag;  // what the stand-in logs for it
    int (*call)(const char *, char *);
    std::size_t name_room;
};

const ZoneFunction kFunctions[] = {
    {"ifaces", dnsq_get_effect_ifaces, 79},
    {"devices", dnsq_get_effect_devices, 76},
};

// The 16-byte result field, with guard bytes behind it; all start as 0xAA.
struct Field {
    std::array<unsigned char, 20> bytes;
    Field() { bytes.fill(0xAA); }
    char *data() { return reinterpret_cast<char *>(bytes.data()); }

    // The text, NUL bytes to byte 15, and the guard bytes untouched.
    static std::array<unsigned char, 20> holding(const std::string &text) {
        std::array<unsigned char, 20> want{};
        want.fill(0xAA);
        std::fill(want.begin(), want.begin() + 16, 0);
        std::memcpy(want.data(), text.data(), text.size());
        return want;
    }
    bool untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0xAA; });
    }
};

class ZoneQuery : public testing::TestWithParam<ZoneFunction> {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        dnsq::test::install_zone_script(kLoggingScript);
        answer_with("wan1\n");
        forget_calls();
    }
    void TearDown() override {
        if (!dnsq::test::sandbox_failure().empty()) return;  // never the machine's files
        unlink(kScriptPath);
        unlink(kAnswer);
        forget_calls();
    }

    static void answer_with(const std::string &bytes) { dnsq::test::write_file(kAnswer, bytes); }
    static void forget_calls() {
        unlink(kLog);
        unlink(kCanary);
    }
    // What the stand-in logs for one call with `arg` as its only argument.
    std::string one_call_with(const std::string &arg) const {
        return std::string(GetParam().tag) + "\n1\n" + arg + "\n";
    }
    int ask(const char *name, Field &field) const { return GetParam().call(name, field.data()); }
};

TEST_P(ZoneQuery, TakesTheFirstAnswerLine) {
    const struct {
        const char *answer;
        const char *field;
    } cases[] = {
        {"wan1\n", "wan1"},
        {"", ""},
        {"\n", ""},
        {"abcdefghijklmnopqrst\n", "abcdefghijklmno"},
        {"abcdefghijklmno\n", "abcdefghijklmno"},
        {"wan1\nwan2\n", "wan1"},
        {"\nwan1\n", ""},
        {"wan1", "wan1"},  // no final newline: every character stays
        {"abcdefghijklmnop", "abcdefghijklmno"},
        {"lan wan\n", "lan wan"},  // one line is never split into names
        {"wan1\r\n", "wan1\r"},
    };
    const std::set<int> descriptors = dnsq::test::open_fds();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "answer \"" << c.answer << "\"");
        answer_with(c.answer);
        forget_calls();
        Field field;
        EXPECT_EQ(ask("eth0", field), 0);
        EXPECT_EQ(field.bytes, Field::holding(c.field));
        EXPECT_EQ(read_file(kLog), one_call_with("eth0"));
    }
    EXPECT_EQ(dnsq::test::open_fds(), descriptors);  // every pipe was closed
}

TEST_P(ZoneQuery, AnswerLongerThanTheLineBufferIsCut) {
    answer_with(std::string(200, 'w') + "\n");
    Field field;
    EXPECT_EQ(ask("eth0", field), 0);
    EXPECT_EQ(field.bytes, Field::holding(std::string(15, 'w')));
}

TEST_P(ZoneQuery, AnswerBeforeAFailingStatusCounts) {
    dnsq::test::install_zone_script(
        "zone_get_iface_bydev() { echo wan1; return 7; }\n"
        "zone_get_effect_devices() { echo wan1; return 7; }\n");
    Field field;
    EXPECT_EQ(ask("eth0", field), 0);
    EXPECT_EQ(field.bytes, Field::holding("wan1"));
}

TEST_P(ZoneQuery, NullArgumentsRunNothing) {
    Field field;
    EXPECT_EQ(ask(nullptr, field), -1);
    EXPECT_TRUE(field.untouched());
    EXPECT_EQ(GetParam().call("eth0", nullptr), -1);
    EXPECT_FALSE(exists(kLog));
}

// The shell complains on standard error; the caller sees an empty answer.
TEST_P(ZoneQuery, ScriptThatCannotBeUsedGivesAnEmptyField) {
    const struct {
        const char *what;
        const char *body;  // null: no script at all
    } cases[] = {
        {"absent", nullptr},
        {"syntax error", "if then\n"},
        {"function missing", "other_function() { echo wan1; }\n"},
        // As the platform's own callers have it, the function runs only
        // when sourcing the script succeeded.
        {"last command failing",
         "zone_get_iface_bydev() { echo wan1; }\nzone_get_effect_devices() { echo wan1; "
         "}\nfalse\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.body == nullptr) {
            unlink(kScriptPath);
        } else {
            dnsq::test::install_zone_script(c.body);
        }
        Field field;
        EXPECT_EQ(ask("eth0", field), 0);
        EXPECT_EQ(field.bytes, Field::holding(""));
    }
}

// With no descriptor left for the pipe, no shell can start.
TEST_P(ZoneQuery, ShellThatCannotStartLeavesTheFieldUntouched) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    Field field;
    const auto call = GetParam().call;
    // Nothing but the call itself runs under the tight limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int result = call("eth0", field.data());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(field.untouched());
    EXPECT_FALSE(exists(kLog));
}

// Whatever the name holds, the shell runs nothing of it and the script gets
// it unchanged as its one argument.
TEST_P(ZoneQuery, HostileNamesReachTheScriptLiterally) {
    const std::string names[] = {
        "$(touch /tmp/canary)",
        "`touch /tmp/canary`",
        ";touch /tmp/canary",
        "eth0; touch /tmp/canary",
        "'",
        "it's",
        "'; touch /tmp/canary; '",
        "'$(touch /tmp/canary)'",
        "\"",
        "\"$(touch /tmp/canary)\"",
        "eth0\ntouch /tmp/canary",
        "|touch /tmp/canary",
        "&touch /tmp/canary",
        "eth0 && touch /tmp/canary",
        "eth0 > /tmp/canary",
        "-n",
        "--",
        "-e eth0",
        "eth 0  two\tthree",
        "*",
        "$HOME ${PATH} $1 $#",
        "\\'\\",
        "'\\''",
        "",
        "\x01\xff",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::Message() << "name [" << name << "]");
        forget_calls();
        Field field;
        EXPECT_EQ(ask(name.c_str(), field), 0);
        EXPECT_EQ(field.bytes, Field::holding("wan1"));
        EXPECT_EQ(read_file(kLog), one_call_with(name));
        EXPECT_FALSE(exists(kCanary));
    }
}

TEST_P(ZoneQuery, LongNamesAreCutBeforeQuoting) {
    const std::size_t room = GetParam().name_room;
    std::string letters;
    for (std::size_t k = 0; k < 100; ++k) letters += static_cast<char>('a' + k % 26);
    const std::string quotes(100, '\'');
    for (const std::string &name : {letters, quotes}) {
        SCOPED_TRACE(name);
        forget_calls();
        Field field;
        EXPECT_EQ(ask(name.c_str(), field), 0);
        EXPECT_EQ(read_file(kLog), one_call_with(name.substr(0, room)));
    }
    // A name that just fits passes whole.
    forget_calls();
    Field field;
    EXPECT_EQ(ask(letters.substr(0, room).c_str(), field), 0);
    EXPECT_EQ(read_file(kLog), one_call_with(letters.substr(0, room)));
}

INSTANTIATE_TEST_SUITE_P(BothQueries, ZoneQuery, testing::ValuesIn(kFunctions),
                         [](const testing::TestParamInfo<ZoneFunction> &param) {
                             return std::string(param.param.tag);
                         });

// Replaces descriptor `target` with `fd` for as long as it lives.
class Redirect {
  public:
    Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
    ~Redirect() {
        dup2(saved_, target_);
        close(saved_);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

  private:
    int target_;
    int saved_;
};

// The shell inherited the caller's standard input and error output: a
// script that reads its input took the caller's, and a missing script put
// the shell's complaint on every caller's fd 2, although nothing is logged.
TEST(ZoneShell, GetsNeitherTheCallersInputNorItsErrorOutput) {
    DNSQ_REQUIRE_SANDBOX();
    dnsq::test::install_zone_script(R"(zone_get_iface_bydev() {
    read -r line && echo "took: $line" >&2
    echo wan1
}
)");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const std::string data = "the caller's own input\n";
    ASSERT_EQ(write(in[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(in[1]);
    const std::string err_path = "/tmp/caller.stderr";
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    {
        const Redirect input(0, in[0]);
        const Redirect errors(2, err);
        Field field;
        EXPECT_EQ(dnsq_get_effect_ifaces("lo", field.data()), 0);
        EXPECT_EQ(field.bytes, Field::holding("wan1"));

        // No script at all: the shell's complaint goes nowhere either.
        ASSERT_EQ(unlink(kScriptPath), 0);
        Field none;
        EXPECT_EQ(dnsq_get_effect_devices("lo", none.data()), 0);
        EXPECT_EQ(none.bytes, Field::holding(""));
    }
    char left[64] = {};
    EXPECT_EQ(read(in[0], left, sizeof left), static_cast<ssize_t>(data.size()));
    EXPECT_EQ(std::string(left), data);
    close(in[0]);
    close(err);
    EXPECT_EQ(read_file(err_path.c_str()), std::string());
}

// A signal during the read of the answer emptied the interface name. One
// during the wait for the shell, once the answer is read, must not leave
// the shell unwaited for either.
TEST(ZoneShell, ASignalDuringTheAnswerDoesNotCutIt) {
    DNSQ_REQUIRE_SANDBOX();
    for (const char *script : {"sleep 0.3; echo wan1", "echo wan1; sleep 0.3"}) {
        dnsq::test::install_zone_script(std::string("zone_get_iface_bydev() { ") + script +
                                        "; }\n");
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << script << (restart ? ", SA_RESTART" : ", no SA_RESTART"));
            const dnsq::test::SignalStorm storm(pthread_self(), restart);
            Field field;
            errno = 12345;
            EXPECT_EQ(dnsq_get_effect_ifaces("lo", field.data()), 0);
            EXPECT_EQ(errno, 12345) << "errno changed by a call that succeeded";
            EXPECT_EQ(field.bytes, Field::holding("wan1"));
            EXPECT_GT(dnsq::test::SignalStorm::handled(), 5);
            errno = 0;
            EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a shell left unwaited for";
            EXPECT_EQ(errno, ECHILD);
        }
    }
}

// An answer the script writes in pieces, as `printf` and `echo` one after
// the other do, is read up to its newline, not only its first piece.
TEST(ZoneShell, AnAnswerWrittenInPiecesIsReadWhole) {
    DNSQ_REQUIRE_SANDBOX();
    dnsq::test::install_zone_script(
        "zone_get_iface_bydev() { printf wa; sleep 0.1; printf n; sleep 0.1; echo 1; }\n");
    Field field;
    EXPECT_EQ(dnsq_get_effect_ifaces("lo", field.data()), 0);
    EXPECT_EQ(field.bytes, Field::holding("wan1"));
}

// While the script runs, the caller holds the pipe's read end. It is
// close-on-exec, so a program that another thread starts meanwhile holds
// none of it.
TEST(ZoneShell, ThePipeIsCloseOnExecWhileTheScriptRuns) {
    DNSQ_REQUIRE_SANDBOX();
    dnsq::test::install_zone_script("zone_get_iface_bydev() { sleep 0.3; echo wan1; }\n");
    const std::set<int> before = dnsq::test::open_fds();
    Field field;
    std::thread query([&field] { dnsq_get_effect_ifaces("lo", field.data()); });
    std::map<int, bool> pipes;  // descriptor: close-on-exec
    for (int tries = 0; tries < 250 && pipes.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (const int fd : dnsq::test::open_fds()) {
            if (before.count(fd) != 0) continue;
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            const int flags = fcntl(fd, F_GETFD);
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "pipe:", 5) == 0 && flags >= 0)
                pipes[fd] = (flags & FD_CLOEXEC) != 0;
        }
    }
    query.join();
    EXPECT_EQ(field.bytes, Field::holding("wan1"));
    ASSERT_FALSE(pipes.empty()) << "no pipe seen while the script ran";
    for (const auto &[fd, close_on_exec] : pipes) EXPECT_TRUE(close_on_exec) << "fd " << fd;
}

}  // namespace
