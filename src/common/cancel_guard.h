// Keeps a call that can block from being cancelled half-way, with a socket,
// a pipe or a child shell still held: the caller's cancellation state is
// restored on the way out, so a pending cancel acts at its next
// cancellation point instead.
#pragma once

#include <pthread.h>

namespace dnsq {

class CancelGuard {
  public:
    CancelGuard() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    CancelGuard(const CancelGuard &) = delete;
    CancelGuard &operator=(const CancelGuard &) = delete;
    ~CancelGuard() { pthread_setcancelstate(previous_, nullptr); }

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace dnsq
