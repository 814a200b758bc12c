// Seams on the library's socket calls, for a test binary linked with
//   -Wl,--wrap=socket,--wrap=setsockopt,--wrap=sendto,--wrap=send,
//   --wrap=recv,--wrap=poll,--wrap=ppoll
// (the wrapping reaches the statically linked library, not libc itself).
// A SocketSeams object watches the calls of the thread that made it, for as
// long as it lives; on other threads the calls pass straight through.
#pragma once

#include <cstddef>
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

    // With a flood, every receive returns a datagram that is no reply to the
    // last query sent, as if one were always queued: cut short of a header,
    // the query itself (QR clear), or a reply to another ID. Nothing real
    // is read meanwhile. A wait that reads kFloodGiveUp of them with no poll
    // between ends the flood for good, so that it gets the real reply, and
    // fails its test instead of hanging it.
    enum class Flood { kNone, kShort, kQuery, kOtherId };
    static constexpr int kFloodGiveUp = 10000;
    Flood flood = Flood::kNone;
    int flood_reads = 0;  // junk datagrams handed out
    bool flood_given_up = false;

    std::vector<unsigned char> last_query;  // the bytes of the last send
    int reads_since_poll = 0;

  private:
    SocketSeams *outer_;
};

}  // namespace dnsq::test
