// Seams on the library's socket calls, for a test binary linked with
//   -Wl,--wrap=socket,--wrap=setsockopt,--wrap=sendto,--wrap=send
// (the wrapping reaches the statically linked library, not libc itself).
// A SocketSeams object watches the calls of the thread that made it, for as
// long as it lives; on other threads the calls pass straight through.
#pragma once

#include <string>
#include <vector>

namespace dnsq::test {

class SocketSeams {
  public:
    // With `hold_reply`, each send returns only once a reply is waiting on
    // the socket (at most 2 s), and 50 ms later, so that a no-wait receive
    // finds it, and the datagrams sent back to back with it too.
    explicit SocketSeams(bool hold_reply = false);
    ~SocketSeams();
    SocketSeams(const SocketSeams &) = delete;
    SocketSeams &operator=(const SocketSeams &) = delete;

    struct Socket {
        int fd;
        bool close_on_exec;
    };
    std::vector<Socket> sockets;       // what socket() returned
    std::vector<std::string> devices;  // names given to SO_BINDTODEVICE
    int sends = 0;
    bool hold_reply;

  private:
    SocketSeams *outer_;
};

}  // namespace dnsq::test
