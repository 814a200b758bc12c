/*
 * A helper thread signals the target in a loop, and the handler only adds to a counter that each
 * new storm resets.
 */
#include "support/signal_storm.h"

#include <chrono>

namespace dnsq::test {
namespace {

std::atomic<int> g_handled{0};

void count_signal(int) {
    g_handled.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

SignalStorm::SignalStorm(pthread_t target, bool restart) : target_(target) {
    g_handled = 0;
    struct sigaction sa {};
    sa.sa_handler = count_signal;
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &previous_);
    thread_ = std::thread([this] {
        while (!stop_) {
            pthread_kill(target_, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

SignalStorm::~SignalStorm() {
    // The thread is joined before the old action comes back: a SIGUSR1 sent under the default
    // action would end the process.
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &previous_, nullptr);
}

int SignalStorm::handled() {
    return g_handled.load(std::memory_order_relaxed);
}

}  // namespace dnsq::test
