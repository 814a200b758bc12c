// lab_threads: many lookups through several devices at once, each of which
// must get its own uplink's answer.
//
//   lab_threads --threads N --rounds R [-s ADDR] [-t MS] HOST DEV=A.B.C.D...
//
// N threads start together; each makes R lookups of HOST, through the given
// devices in turn (thread i starts at the i-th, modulo their count). With -s,
// every other lookup asks ADDR explicitly; the rest go through the zone
// script and the name-server file. A lookup passes when its entry holds
// exactly the address paired with its device. Prints "ok K lookups" or the
// failures; exit 0 when all passed, 1 otherwise, 2 for bad usage.
#include <arpa/inet.h>
#include <dnsq.h>
#include <getopt.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Uplink {
    std::string device;
    std::string address;
};

struct Plan {
    int threads = 0;
    int rounds = 0;
    const char *server = nullptr;
    int timeout_ms = 0;
    const char *host = nullptr;
    std::vector<Uplink> uplinks;
};

// "" when the entry holds exactly `expected`, else what it held.
std::string mismatch(const hostent *entry, const std::string &expected) {
    if (entry == nullptr) return "no result";
    std::string got;
    for (char **addr = entry->h_addr_list; *addr != nullptr; ++addr) {
        char text[INET_ADDRSTRLEN];
        if (!got.empty()) got += ' ';
        got += inet_ntop(AF_INET, *addr, text, sizeof text);
    }
    if (got == expected) return "";
    return got.empty() ? "no address" : got;
}

bool parse(int argc, char **argv, Plan &plan) {
    static const option options[] = {{"threads", required_argument, nullptr, 'n'},
                                     {"rounds", required_argument, nullptr, 'r'},
                                     {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "s:t:", options, nullptr)) != -1;) {
        if (opt == 'n')
            plan.threads = std::atoi(optarg);
        else if (opt == 'r')
            plan.rounds = std::atoi(optarg);
        else if (opt == 's')
            plan.server = optarg;
        else if (opt == 't')
            plan.timeout_ms = std::atoi(optarg);
        else
            return false;
    }
    if (optind + 2 > argc || plan.threads < 1 || plan.rounds < 1) return false;
    plan.host = argv[optind];
    for (int i = optind + 1; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (eq == nullptr) return false;
        plan.uplinks.push_back(
            {std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), eq + 1});
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Plan plan;
    if (!parse(argc, argv, plan)) {
        std::fputs("usage: lab_threads --threads N --rounds R [-s ADDR] [-t MS] HOST DEV=ADDR...\n",
                   stderr);
        return 2;
    }

    std::atomic<int> failures{0};
    std::mutex report;
    std::latch start(plan.threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < plan.threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < plan.rounds; ++r) {
                const Uplink &up =
                    plan.uplinks[static_cast<std::size_t>(t + r) % plan.uplinks.size()];
                const char *server = plan.server != nullptr && r % 2 == 1 ? plan.server : nullptr;
                hostent *entry =
                    dnsq_gethostbyname(plan.host, up.device.c_str(), server, plan.timeout_ms);
                const std::string wrong = mismatch(entry, up.address);
                hostent_free(entry);
                if (wrong.empty()) continue;
                ++failures;
                const std::lock_guard<std::mutex> lock(report);
                std::printf("thread %d round %d via %s%s: expected %s, got %s\n", t, r,
                            up.device.c_str(), server != nullptr ? " with server" : "",
                            up.address.c_str(), wrong.c_str());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    if (failures != 0) return 1;
    std::printf("ok %d lookups\n", plan.threads * plan.rounds);
    return 0;
}
