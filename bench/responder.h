// A DNS responder on 127.0.0.1:53 that answers every query at once from a
// prepared reply, fast enough never to be what a benchmark measures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace dnsq::bench {

class Responder {
  public:
    Responder() = default;
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;
    ~Responder() { stop(); }

    // Opens `threads` sockets sharing the port and serves each on a thread
    // of its own. A thread that has seen no query for `spin` goes to sleep
    // in poll; until then it keeps polling the socket itself, so that a
    // query never waits for the responder to be woken. Returns "" or the
    // reason it could not start.
    std::string start(int threads, std::chrono::microseconds spin);

    // Stops the threads and closes the sockets; nothing if not started.
    void stop();

    // Queries answered so far.
    std::uint64_t answered() const { return answered_.load(std::memory_order_relaxed); }

    // Time all threads together spent receiving and answering queries (not
    // waiting for them), in seconds: shows how close the responder is to
    // being the bottleneck.
    double busy_seconds() const {
        return static_cast<double>(busy_ns_.load(std::memory_order_relaxed)) / 1e9;
    }

    int threads() const { return static_cast<int>(threads_.size()); }

  private:
    void serve(int fd);

    std::chrono::microseconds spin_{0};
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<std::uint64_t> busy_ns_{0};
};

}  // namespace dnsq::bench
