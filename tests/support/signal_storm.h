// Interrupts one thread with SIGUSR1 every 10 ms for as long as it lives, as
// a daemon's own timers and SIGCHLD handler would: each blocking call of
// that thread may fail with EINTR at any moment.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace dnsq::test {

class SignalStorm {
  public:
    // `restart`: the handler is installed with SA_RESTART.
    SignalStorm(pthread_t target, bool restart);
    ~SignalStorm();
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;

    // Signals handled so far, on any thread.
    static int handled();

  private:
    pthread_t target_;
    std::atomic<bool> stop_{false};
    struct sigaction previous_ {};
    std::thread thread_;
};

}  // namespace dnsq::test
