// scripted_dns_server: the tests' scripted DNS server as a program, for labs
// that run it inside `ip netns exec`. It answers every query, whatever the
// name, with the same reply: the query's ID and question, flags QR|RD|RA and
// the given RCODE, and one A record (owner C0 0C) per --answer.
//
//   scripted_dns_server --listen ADDR [--port 53] [--delay-ms N] [--silent]
//                       [--rcode N] [--answer A.B.C.D]... [--log FILE]
//                       [--ready-file FILE]
//
// --log appends each query's name, one per line, as it arrives. --ready-file
// is written (holding the pid) once the socket is bound. SIGTERM or SIGINT
// ends the program with status 0.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace {

struct Args {
    std::string listen;
    long port = 53;
    long delay_ms = 0;
    bool silent = false;
    long rcode = 0;
    std::vector<std::string> answers;
    std::string log;
    std::string ready_file;
};

[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr,
                 "scripted_dns_server: %s\n"
                 "usage: scripted_dns_server --listen ADDR [--port 53] [--delay-ms N] "
                 "[--silent] [--rcode N] [--answer A.B.C.D]... [--log FILE] "
                 "[--ready-file FILE]\n",
                 why);
    std::exit(2);
}

long number(const char *text, long max) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) usage("bad number");
    return v;
}

bool is_ipv4(const std::string &text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

Args parse(int argc, char **argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--silent") {
            args.silent = true;
            continue;
        }
        if (i + 1 >= argc) usage(("missing value for " + opt).c_str());
        const char *value = argv[++i];
        if (opt == "--listen")
            args.listen = value;
        else if (opt == "--port")
            args.port = number(value, 65535);
        else if (opt == "--delay-ms")
            args.delay_ms = number(value, 3600 * 1000);
        else if (opt == "--rcode")
            args.rcode = number(value, 15);
        else if (opt == "--answer")
            args.answers.push_back(value);
        else if (opt == "--log")
            args.log = value;
        else if (opt == "--ready-file")
            args.ready_file = value;
        else
            usage(("unknown option " + opt).c_str());
    }
    if (!is_ipv4(args.listen)) usage("--listen needs an IPv4 address");
    for (const std::string &a : args.answers)
        if (!is_ipv4(a)) usage(("bad --answer " + a).c_str());
    return args;
}

// Written under another name first, so that a watcher never sees it half done.
bool write_ready_file(const std::string &path) {
    const std::string tmp = path + ".tmp";
    std::FILE *f = std::fopen(tmp.c_str(), "we");
    if (f == nullptr) return false;
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    if (std::fclose(f) != 0) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args = parse(argc, argv);

    // Blocked before the server thread starts, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::FILE *log = nullptr;
    if (!args.log.empty()) {
        log = std::fopen(args.log.c_str(), "ae");
        if (log == nullptr) {
            std::perror(args.log.c_str());
            return 1;
        }
    }

    dnsq::test::ScriptedServer::Options options;
    options.listen = args.listen;
    options.port = static_cast<std::uint16_t>(args.port);
    options.other_address = "";
    if (log != nullptr) {
        options.on_query = [log](const dnsq::test::Query &q) {
            std::fprintf(log, "%s\n", dnsq::test::query_name(q.bytes).c_str());
            std::fflush(log);
        };
    }
    dnsq::test::ScriptedServer server(options);
    if (!server.error().empty()) {
        std::fprintf(stderr, "scripted_dns_server: %s\n", server.error().c_str());
        return 1;
    }

    dnsq::test::Step step;
    if (!args.silent) {
        const auto flags = dnsq::test::rcode_flags(static_cast<unsigned>(args.rcode));
        step.respond = dnsq::test::answer(args.answers, flags);
    }
    step.delay = std::chrono::milliseconds(args.delay_ms);
    server.always(step);

    if (!args.ready_file.empty() && !write_ready_file(args.ready_file)) {
        std::perror(args.ready_file.c_str());
        return 1;
    }

    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
