// lab_lookup: one lookup through the public header, made the way a program
// on the router makes it, and what came of it.
//
//   lab_lookup [-d DEV] [-s ADDR] [-t MS] HOST
//
// Prints "found A.B.C.D ..." (the entry's addresses in its order), "empty"
// (an entry without address) or "none" (no result), then "ms N", how long
// the call took. Exit 0; 3 when the call left a descriptor open or a child
// process unwaited for; 2 for bad usage.
#include <arpa/inet.h>
#include <dnsq.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

long open_descriptors() {
    long count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

bool has_unwaited_child() {
    return waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD;
}

void print_entry(const hostent *entry) {
    if (entry == nullptr) {
        std::puts("none");
        return;
    }
    if (entry->h_addr_list[0] == nullptr) {
        std::puts("empty");
        return;
    }
    std::fputs("found", stdout);
    for (char **addr = entry->h_addr_list; *addr != nullptr; ++addr) {
        char text[INET_ADDRSTRLEN];
        std::printf(" %s", inet_ntop(AF_INET, *addr, text, sizeof text));
    }
    std::putchar('\n');
}

}  // namespace

int main(int argc, char **argv) {
    const char *device = nullptr;
    const char *server = nullptr;
    int timeout_ms = 0;
    for (int opt; (opt = getopt(argc, argv, "d:s:t:")) != -1;) {
        if (opt == 'd')
            device = optarg;
        else if (opt == 's')
            server = optarg;
        else if (opt == 't')
            timeout_ms = std::atoi(optarg);
        else
            return 2;
    }
    if (optind + 1 != argc) {
        std::fputs("usage: lab_lookup [-d DEV] [-s ADDR] [-t MS] HOST\n", stderr);
        return 2;
    }

    const long descriptors = open_descriptors();
    const auto start = std::chrono::steady_clock::now();
    hostent *entry = dnsq_gethostbyname(argv[optind], device, server, timeout_ms);
    const auto took = std::chrono::steady_clock::now() - start;

    print_entry(entry);
    std::printf("ms %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    hostent_free(entry);

    int status = 0;
    if (open_descriptors() != descriptors) {
        std::fprintf(stderr, "lab_lookup: %ld descriptors open before the call, %ld after\n",
                     descriptors, open_descriptors());
        status = 3;
    }
    if (has_unwaited_child()) {
        std::fputs("lab_lookup: the call left a child process unwaited for\n", stderr);
        status = 3;
    }
    return status;
}
