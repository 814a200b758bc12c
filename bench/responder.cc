/*
 * Answers DNS queries on the loopback address with one socket and one thread per requested worker,
 * all bound to the same port. Each thread loops over receiving a batch, building the replies and
 * sending them, and when idle first spins and then sleeps in poll. Threads share only the stop
 * flag, the spin time and two counters; each has its own buffers. The counters are not reset by a
 * restart, so a measurement needs the difference of two readings.
 */
#include "responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>

#include "dns_reply.h"

namespace dnsq::bench {
namespace {

// The most queries taken in one recvmmsg call; it also sizes every array in `Batch`.
constexpr std::size_t kBatch = 32;
constexpr std::size_t kQuerySize = 1500;
constexpr int kSleepPollMs = 50;  // how soon a sleeping thread notices stop()

int open_server_socket(std::string &err) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        err = std::string("responder socket: ") + strerror(errno);
        return -1;
    }
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_REUSEPORT must be set on each socket before its bind, or the second bind to the port
    // fails. The kernel then spreads the clients over the sockets.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        // The message is built before close, which may overwrite errno.
        err = std::string("responder bind 127.0.0.1:53: ") + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Buffers for one batch of queries and their replies.
struct Batch {
    std::array<mmsghdr, kBatch> in{};
    std::array<mmsghdr, kBatch> out{};
    std::array<iovec, kBatch> in_iov{};
    std::array<iovec, kBatch> out_iov{};
    std::array<sockaddr_in, kBatch> peer{};
    std::array<std::array<unsigned char, kQuerySize>, kBatch> query{};
    std::array<std::array<unsigned char, kMaxReplySize>, kBatch> reply{};

    // The headers point into this object's own arrays, so a `Batch` must stay where it was built:
    // a copy would still refer to the original's buffers.
    Batch() {
        for (std::size_t i = 0; i < kBatch; ++i) {
            in_iov[i] = {query[i].data(), query[i].size()};
            in[i].msg_hdr.msg_iov = &in_iov[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
    }

    int receive(int fd) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            in[i].msg_len = 0;
            in[i].msg_hdr.msg_name = &peer[i];
            // The kernel overwrites this length with that of the sender's address, so it is
            // restored before every call.
            in[i].msg_hdr.msg_namelen = sizeof peer[i];
        }
        return recvmmsg(fd, in.data(), kBatch, MSG_DONTWAIT, nullptr);
    }

    // Builds the replies to the first `got` queries; returns how many.
    std::size_t answer(std::size_t got) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < got; ++i) {
            const std::size_t len =
                build_reply(std::span<const unsigned char>(query[i].data(), in[i].msg_len),
                            std::span<unsigned char, kMaxReplySize>(reply[n]));
            // A query without a reply is skipped and the replies stay packed. If the second of
            // three queries is dropped, replies 0 and 1 go to peers 0 and 2, which is why the peer
            // is indexed by `i` and the reply by `n`.
            if (len == 0) continue;
            out_iov[n] = {reply[n].data(), len};
            out[n].msg_hdr = {};
            out[n].msg_hdr.msg_name = &peer[i];
            out[n].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
            out[n].msg_hdr.msg_iov = &out_iov[n];
            out[n].msg_hdr.msg_iovlen = 1;
            ++n;
        }
        return n;
    }
};

}  // namespace

std::string Responder::start(int threads, std::chrono::microseconds spin) {
    // Joins the threads of an earlier start before `spin_` changes, since they read it without a
    // lock. It also leaves the stop flag set, so the flag is cleared only afterwards.
    stop();
    spin_ = spin;
    stopping_.store(false);
    std::string err;
    for (int i = 0; i < threads; ++i) {
        const int fd = open_server_socket(err);
        if (fd < 0) {
            stop();
            return err;
        }
        sockets_.push_back(fd);
    }
    // Threads start only once every socket is open, so a failed bind has just sockets to undo.
    for (const int fd : sockets_) threads_.emplace_back([this, fd] { serve(fd); });
    return "";
}

void Responder::stop() {
    stopping_.store(true);
    // A sleeping thread may take up to `kSleepPollMs` to leave. The sockets are closed after the
    // joins, so no thread is left using a descriptor that could be reused.
    for (auto &t : threads_) t.join();
    threads_.clear();
    for (const int fd : sockets_) close(fd);
    sockets_.clear();
}

void Responder::serve(int fd) {
    using Clock = std::chrono::steady_clock;
    // On the heap because the query buffers alone take 32 * 1500 = 48000 bytes.
    auto batch = std::make_unique<Batch>();
    auto last_query = Clock::now();
    while (!stopping_.load(std::memory_order_relaxed)) {
        const auto begin = Clock::now();
        const int got = batch->receive(fd);
        if (got > 0) {
            const std::size_t n = batch->answer(static_cast<std::size_t>(got));
            // sendmmsg may send fewer messages than asked, so the loop goes on from the first
            // unsent one.
            for (std::size_t sent = 0; sent < n;) {
                const int r =
                    sendmmsg(fd, batch->out.data() + sent, static_cast<unsigned>(n - sent), 0);
                if (r <= 0) break;  // a reply lost here shows as a client timeout
                sent += static_cast<std::size_t>(r);
            }
            last_query = Clock::now();
            answered_.fetch_add(n, std::memory_order_relaxed);
            // Runs from just before the successful receive to the end of the send; empty receives
            // add nothing.
            busy_ns_.fetch_add(
                static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(last_query - begin)
                        .count()),
                std::memory_order_relaxed);
            continue;
        }
        // While spinning, a lookup thread that wants this CPU gets it first.
        if (Clock::now() - last_query < spin_) {
            sched_yield();
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // The result does not matter: after a query or a timeout, the loop checks the stop flag
        // and tries the socket again.
        poll(&p, 1, kSleepPollMs);
    }
}

}  // namespace dnsq::bench
