// A seam on the library's openat, for a test binary linked with
//   -Wl,--wrap=openat,--wrap=openat64
// (the 64-bit name is what 32-bit glibc targets call). An OpenSeams object
// records the calls of the thread that made it, for as long as it lives,
// and may act just before a call goes through; on other threads the calls
// pass straight through.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dnsq::test {

class OpenSeams {
  public:
    OpenSeams();
    ~OpenSeams();
    OpenSeams(const OpenSeams &) = delete;
    OpenSeams &operator=(const OpenSeams &) = delete;

    struct Call {
        std::string path;
        int flags;
    };
    std::vector<Call> calls;  // in the order made
    // Runs before each call goes through (the call is recorded first).
    std::function<void(const Call &)> before;

  private:
    OpenSeams *outer_;
};

}  // namespace dnsq::test
