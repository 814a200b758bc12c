// dnsq_bench_inflight: one thread keeps K queries in flight against the
// responder, starting a new one as each answer comes in, the way an event
// loop resolves many names at once. Cases, interleaved in rounds so that
// machine noise hits each alike:
//   floor      a connected socket per query (socket, IP_RECVERR, connect,
//              send; one poll over all; recv, close), nothing parsed
//   floor_draw the same with the query's ID drawn from getrandom
//   dnsq_pair  dnsq_query_send and dnsq_query_receive, a context per query
//   dnsq_lookup  dnsq_lookup_start and dnsq_lookup_step, a state per lookup
//              (no OPT record, as the pair sends none; one server)
//   cares      one c-ares channel, K outstanding ares_gethostbyname
//   udns       one udns context, K outstanding dns_submit_a4
//
//   dnsq_bench_inflight [--seconds S] [--smoke]   prints the table
//   dnsq_bench_inflight --icount CASE K LOOKUPS   the loop for callgrind
#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <udns.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "bench_sandbox.h"
#include "cares_channel.h"
#include "dns_reply.h"
#include "dnsq.h"
#include "lookup_case.h"
#include "responder.h"

namespace dnsq::bench {
namespace {

// ID 0x1234, RD; one question: www.example.com, type A, class IN.
constexpr unsigned char kQuery[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,
                                    0,    3,    'w',  'w',  'w', 7,   'e', 'x', 'a', 'm', 'p',
                                    'l',  'e',  3,    'c',  'o', 'm', 0,   0,   1,   0,   1};

sockaddr_in server_address() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = inet_addr(kServerText);
    return to;
}

// Each run keeps `k` in flight until `total` have been answered; it returns
// how many yielded the responder's address.
using Run = long (*)(int k, long total);

// Works with k slots, one pollfd each. start() fills a slot with a socket whose query has been
// sent; the loop polls all slots, takes each reply, closes its socket and refills the slot at
// once. Once started reaches total, the slots drain without a refill. done counts queries that
// ended in any way, ok only the answered ones. If kTimeoutMs passes without an event the run gives
// up, and callers see the lost queries as total minus the returned count.
long run_floor_of(int k, long total, bool draw_id) {
    const sockaddr_in to = server_address();
    unsigned char query[sizeof kQuery];
    // A copy, because a drawn ID overwrites its first two bytes.
    std::memcpy(query, kQuery, sizeof query);
    std::vector<pollfd> fds(static_cast<std::size_t>(k), pollfd{-1, POLLIN, 0});
    long started = 0;
    long ok = 0;
    long done = 0;
    const auto start = [&](pollfd &p) {
        p.fd = -1;
        if (started == total) return;
        ++started;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
        const int on = 1;
        // The chain stops at the first step that fails. connect must precede send, which names no
        // destination, and the ID is drawn just before it goes out with the query.
        if (fd >= 0 && setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0 &&
            connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
            (!draw_id || getrandom(query, 2, 0) == 2) && send(fd, query, sizeof query, 0) > 0) {
            p.fd = fd;
            return;
        }
        if (fd >= 0) close(fd);
        ++done;
    };
    for (pollfd &p : fds) start(p);
    while (done < total) {
        if (poll(fds.data(), fds.size(), kTimeoutMs) <= 0) break;
        for (pollfd &p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            unsigned char reply[1472];
            // Any datagram that isn't empty counts as an answer. A receive error, such as a
            // refused port, also ends the query but adds nothing to ok.
            if (recv(p.fd, reply, sizeof reply, MSG_DONTWAIT) > 0) ++ok;
            close(p.fd);
            ++done;
            start(p);
        }
    }
    // Sockets are still open here only when the loop gave up on a timeout or a poll error.
    for (pollfd &p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    return ok;
}

long run_floor(int k, long total) {
    return run_floor_of(k, total, false);
}

// Differs from run_floor by one getrandom call per query, so comparing the two rows shows what the
// draw costs.
long run_floor_draw(int k, long total) {
    return run_floor_of(k, total, true);
}

// Uses the same slots as run_floor_of, with a context added to each: contexts[i] belongs to the
// query on fds[i] from send to receive. The descriptor is closed here after each finished receive.
long run_dnsq_pair(int k, long total) {
    const in_addr_t server = inet_addr(kServerText);
    std::vector<dnsq_ctx> contexts(static_cast<std::size_t>(k));
    std::vector<pollfd> fds(static_cast<std::size_t>(k), pollfd{-1, POLLIN, 0});
    long started = 0;
    long ok = 0;
    long done = 0;
    const auto start = [&](std::size_t i) {
        fds[i].fd = -1;
        if (started == total) return;
        ++started;
        fds[i].fd = dnsq_query_send(&contexts[i], kHostName, server, nullptr);
        if (fds[i].fd < 0) ++done;
    };
    for (std::size_t i = 0; i < fds.size(); ++i) start(i);
    while (done < total) {
        if (poll(fds.data(), fds.size(), kTimeoutMs) <= 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            hostent *entry = dnsq_query_receive(&contexts[i], fds[i].fd);
            // EAGAIN is taken as no answer yet: the slot keeps its descriptor and context for the
            // next poll(). Any other null result ends the query as a failure. errno is read before
            // another call can change it.
            if (entry == nullptr && errno == EAGAIN) continue;
            if (holds_answer(entry)) ++ok;
            hostent_free(entry);
            close(fds[i].fd);
            ++done;
            start(i);
        }
    }
    for (pollfd &p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    return ok;
}

// The slots again, now with a lookup state in each. The descriptor that dnsq_lookup_step returns
// is stored back, so the next poll() waits on it; a negative one means the lookup is over. Unlike
// run_dnsq_pair, nothing here closes a descriptor directly.
long run_dnsq_lookup(int k, long total) {
    dnsq_addr server;
    std::memset(&server, 0, sizeof server);
    server.sin.sin_family = AF_INET;
    server.sin.sin_addr.s_addr = inet_addr(kServerText);
    dnsq_options opts;
    std::memset(&opts, 0, sizeof opts);
    opts.size = sizeof opts;
    opts.flags = DNSQ_FLAG_NO_EDNS;
    opts.timeout_ms = kTimeoutMs;
    std::vector<dnsq_lookup_state> lookups(static_cast<std::size_t>(k));
    for (dnsq_lookup_state &lk : lookups) {
        std::memset(&lk, 0, sizeof lk);
        lk.size = sizeof lk;
    }
    std::vector<pollfd> fds(static_cast<std::size_t>(k), pollfd{-1, POLLIN, 0});
    long started = 0;
    long ok = 0;
    long done = 0;
    const auto start = [&](std::size_t i) {
        fds[i].fd = -1;
        if (started == total) return;
        ++started;
        fds[i].fd = dnsq_lookup_start(&lookups[i], kHostName, &server, nullptr, &opts);
        if (fds[i].fd < 0) ++done;
    };
    for (std::size_t i = 0; i < fds.size(); ++i) start(i);
    while (done < total) {
        if (poll(fds.data(), fds.size(), kTimeoutMs) <= 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            hostent *entry = nullptr;
            fds[i].fd = dnsq_lookup_step(&lookups[i], &entry);
            if (fds[i].fd >= 0) continue;
            if (holds_answer(entry)) ++ok;
            hostent_free(entry);
            ++done;
            start(i);
        }
    }
    // Covers every state, finished or not. After a timeout this is what ends the lookups still in
    // flight.
    for (dnsq_lookup_state &lk : lookups) dnsq_lookup_cancel(&lk);
    return ok;
}

// Both the c-ares and the udns callback get its address as their user pointer, so it must outlive
// the queries started with it.
struct CaresTally {
    long ok = 0;
    long done = 0;
};

// Runs for failed queries as well, so done advances either way. The entry belongs to c-ares and
// must not be freed here, unlike the hostent in the dnsq cases.
void on_cares_host(void *arg, int status, int /*timeouts*/, hostent *entry) {
    auto *tally = static_cast<CaresTally *>(arg);
    ++tally->done;
    if (status == ARES_SUCCESS && holds_answer(entry)) ++tally->ok;
}

// All queries share one channel. started - done is the number in flight, and the inner loop tops
// it up to k: with k = 8, started = 20 and done = 15, 5 are in flight and 3 more are started.
// Answers reach the tally through on_cares_host while ares_process_fd runs.
long run_cares(int k, long total) {
    ares_channel channel = nullptr;
    if (!open_cares_channel(channel, ARES_FLAG_STAYOPEN)) return 0;
    CaresTally tally;
    long started = 0;
    while (tally.done < total) {
        while (started < total && started - tally.done < k) {
            ++started;
            ares_gethostbyname(channel, kHostName, AF_INET, on_cares_host, &tally);
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            if (ARES_GETSOCK_READABLE(bits, i)) fds[n++] = {socks[i], POLLIN, 0};
        }
        // With no socket to wait on, poll() could only run into its timeout.
        if (n == 0) break;
        if (poll(fds, n, kTimeoutMs) <= 0) break;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents != 0) ares_process_fd(channel, fds[i].fd, ARES_SOCKET_BAD);
        }
    }
    // Queries left over after an early exit get their callback from within this call, with an
    // error status. The tally is still alive then, and ok stays as it is.
    ares_destroy(channel);
    return tally.ok;
}

// A null result means the query failed. Otherwise udns hands over a malloc'ed block that the
// callback has to free; free() accepts null as well.
void on_udns_a4(dns_ctx * /*ctx*/, dns_rr_a4 *result, void *data) {
    auto *tally = static_cast<CaresTally *>(data);
    ++tally->done;
    if (result != nullptr && result->dnsa4_nrr > 0 &&
        std::memcmp(&result->dnsa4_addr[0], kAnswerAddress, sizeof kAnswerAddress) == 0)
        ++tally->ok;
    std::free(result);
}

long run_udns(int k, long total) {
    // The library is set up once per process and the static keeps the outcome, while each run
    // makes a context of its own.
    static const bool initialised = dns_init(nullptr, 0) >= 0;
    if (!initialised) return 0;
    dns_ctx *ctx = dns_new(nullptr);
    if (ctx == nullptr) return 0;
    // A null server empties the list that the new context took over from the default one, leaving
    // the responder as the only server.
    dns_add_serv(ctx, nullptr);
    dns_add_serv(ctx, kServerText);
    dns_set_opt(ctx, DNS_OPT_NTRIES, 1);
    if (dns_open(ctx) < 0) {
        dns_free(ctx);
        return 0;
    }
    CaresTally tally;
    long started = 0;
    while (tally.done < total) {
        while (started < total && started - tally.done < k) {
            ++started;
            // A submission that is refused never reaches the callback, so it is counted as done
            // here.
            if (dns_submit_a4(ctx, kHostName, DNS_NOSRCH, on_udns_a4, &tally) == nullptr)
                ++tally.done;
        }
        // udns sends what was submitted from its timeout handling.
        dns_timeouts(ctx, -1, 0);
        pollfd p{dns_sock(ctx), POLLIN, 0};
        if (poll(&p, 1, kTimeoutMs) <= 0) break;
        dns_ioevent(ctx, 0);
    }
    dns_free(ctx);
    return tally.ok;
}

struct InflightCase {
    const char *key;
    const char *label;
    Run run;
};

// Order matters: table() takes entry 0 as the floor and entry 1 as the floor with the draw when it
// works out the ratios.
constexpr InflightCase kCases[] = {
    {"floor", "floor: a connected socket per query", run_floor},
    {"floor_draw", "floor with the ID's getrandom draw", run_floor_draw},
    {"dnsq_pair", "dnsq pair: dnsq_query_send/receive", run_dnsq_pair},
    {"dnsq_lookup", "dnsq lookup: dnsq_lookup_start/step", run_dnsq_lookup},
    {"cares", "c-ares: one channel, ares_gethostbyname", run_cares},
    {"udns", "udns: one context, dns_submit_a4", run_udns},
};

const InflightCase *find(const std::string &key) {
    for (const InflightCase &c : kCases) {
        if (key == c.key) return &c;
    }
    return nullptr;
}

struct Tally {
    double seconds = 0;
    long lookups = 0;
    long ok = 0;
};

// seconds is the time for one case at one K: with 2.0 and six cases, the rounds for each K last
// about 12 s. The clock is checked only between rounds, so a round once begun gives every case its
// slice and all cases end with the same number of lookups.
int table(double seconds, long slice) {
    std::printf(
        "| K | case | lookups/s | x floor | x floor+draw | heap B/query | allocs/query | fails |\n"
        "|---:|---|---:|---:|---:|---:|---:|---:|\n");
    for (const int k : {8, 64}) {
        Tally tally[std::size(kCases)];
        HeapUse heap[std::size(kCases)];
        // Heap per query from a run of its own, after a warm-up.
        for (std::size_t c = 0; c < std::size(kCases); ++c) {
            // Keeps one-time set-up in the libraries out of the count. What each run allocates for
            // itself is counted and spread over the slice: 64 pollfd entries of 8 bytes make 512
            // bytes, about 0.26 per query at 2000.
            kCases[c].run(k, 200);
            heap_count_start();
            kCases[c].run(k, slice);
            heap[c] = heap_count_stop();
        }
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(seconds * std::size(kCases));
        while (std::chrono::steady_clock::now() < end) {
            for (std::size_t c = 0; c < std::size(kCases); ++c) {
                const auto t0 = std::chrono::steady_clock::now();
                tally[c].ok += kCases[c].run(k, slice);
                tally[c].seconds +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                // Adds the whole slice even if the run gave up early, so unanswered queries lower
                // no count here but show up as fails, lookups minus ok.
                tally[c].lookups += slice;
            }
        }
        const double floor_rate = static_cast<double>(tally[0].lookups) / tally[0].seconds;
        const double draw_rate = static_cast<double>(tally[1].lookups) / tally[1].seconds;
        for (std::size_t c = 0; c < std::size(kCases); ++c) {
            const double rate = static_cast<double>(tally[c].lookups) / tally[c].seconds;
            std::printf("| %d | %s | %.0f | %.2f | %.2f | %.0f | %.1f | %ld |\n", k,
                        kCases[c].label, rate, rate / floor_rate, rate / draw_rate,
                        static_cast<double>(heap[c].bytes) / static_cast<double>(slice),
                        static_cast<double>(heap[c].blocks) / static_cast<double>(slice),
                        tally[c].lookups - tally[c].ok);
        }
    }
    return 0;
}

// Callgrind must start with collection off, as the first toggle switches it on and the second off
// again. The warm-up stays outside, but the sockets, context or channel that the measured run sets
// up for itself are included.
int icount(const InflightCase &c, int k, long lookups) {
    c.run(k, 200);
    CALLGRIND_TOGGLE_COLLECT;
    const long ok = c.run(k, lookups);
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("pid=%d lookups=%ld failures=%ld\n", static_cast<int>(getpid()), lookups,
                lookups - ok);
    return 0;
}

}  // namespace
}  // namespace dnsq::bench

int main(int argc, char **argv) {
    using namespace dnsq::bench;
    double seconds = 2.0;
    long slice = 2000;
    const InflightCase *counted = nullptr;
    int k = 0;
    long lookups = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            seconds = 0.05;
            slice = 200;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--icount" && i + 3 < argc) {
            counted = find(argv[i + 1]);
            k = std::atoi(argv[i + 2]);
            lookups = std::atol(argv[i + 3]);
            i += 3;
            if (counted == nullptr || k < 1 || lookups < 1) return 2;
        } else {
            std::fprintf(stderr,
                         "usage: dnsq_bench_inflight [--seconds S] [--smoke]\n"
                         "       dnsq_bench_inflight --icount CASE K LOOKUPS\n");
            return 2;
        }
    }
    if (const std::string err = enter_bench_sandbox(); !err.empty()) {
        std::fprintf(stderr, "dnsq_bench_inflight: no private namespace: %s\n", err.c_str());
        return 2;
    }
    Responder responder;
    // The callgrind run gets one responder thread that doesn't spin, the timed table two that spin
    // for 500 microseconds.
    if (const std::string err = responder.start(counted != nullptr ? 1 : 2,
                                                std::chrono::microseconds(counted ? 0 : 500));
        !err.empty()) {
        std::fprintf(stderr, "dnsq_bench_inflight: %s\n", err.c_str());
        return 2;
    }
    const int status = counted != nullptr ? icount(*counted, k, lookups) : table(seconds, slice);
    responder.stop();
    return status;
}
