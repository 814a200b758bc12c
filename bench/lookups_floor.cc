// The floor: the system calls of one transaction on a connected socket that
// hears ICMP errors (socket, setsockopt IP_RECVERR, connect, send, ppoll,
// recv, close), written by hand around a query prepared once, with nothing
// parsed. No lookup can cost less. The second floor also draws the query's
// ID from getrandom, as a sound query must (RFC 5452): what the library
// adds beyond it is its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "lookup_case.h"

namespace dnsq::bench {
namespace {

// ID 0x1234, RD; one question: www.example.com, type A, class IN.
constexpr unsigned char kQuery[] = {0x12, 0x34, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,
                                    0,    3,    'w',  'w',  'w', 7,   'e', 'x', 'a', 'm', 'p',
                                    'l',  'e',  3,    'c',  'o', 'm', 0,   0,   1,   0,   1};

class FloorLookup final : public LookupCase {
  public:
    explicit FloorLookup(bool draw_id) : draw_id_(draw_id) {
        std::memcpy(query_, kQuery, sizeof query_);
        server_.sin_family = AF_INET;
        server_.sin_port = htons(53);
        server_.sin_addr.s_addr = inet_addr(kServerText);
    }

    bool lookup() noexcept override {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) return false;
        if (draw_id_ && getrandom(query_, 2, 0) != 2) {
            close(fd);
            return false;
        }
        const int on = 1;
        // connect picks the local port, as the transaction's does.
        bool ok = setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0 &&
                  connect(fd, reinterpret_cast<const sockaddr *>(&server_), sizeof server_) == 0 &&
                  send(fd, query_, sizeof query_, 0) > 0;
        if (ok) {
            pollfd p{fd, POLLIN, 0};
            const timespec limit{kTimeoutMs / 1000, 0};
            ppoll(&p, 1, &limit, nullptr);
            unsigned char reply[1472];
            ok = recv(fd, reply, sizeof reply, MSG_DONTWAIT) > 0;
        }
        close(fd);
        return ok;
    }

  private:
    bool draw_id_;
    unsigned char query_[sizeof kQuery];
    sockaddr_in server_{};
};

}  // namespace

std::unique_ptr<LookupCase> make_floor() {
    return std::make_unique<FloorLookup>(false);
}

std::unique_ptr<LookupCase> make_floor_with_draw() {
    return std::make_unique<FloorLookup>(true);
}

}  // namespace dnsq::bench
