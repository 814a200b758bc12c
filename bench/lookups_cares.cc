// c-ares, driven the way a program with its own poll loop drives it: a
// channel made and destroyed around each lookup, or one channel kept, with
// its default of closing the socket when no query is pending, or with the
// socket kept open. The query is ares_query for A records with the reply
// read by ares_parse_a_reply: ares_gethostbyname would add a sorting of the
// addresses that costs a socket and a connect per address.
#include <ares.h>
#include <arpa/nameser.h>
#include <arpa/inet.h>
#include <poll.h>

#include <cstdlib>

#include "cares_channel.h"
#include "lookup_case.h"

namespace dnsq::bench {
namespace {

struct Outcome {
    bool done = false;
    bool ok = false;
};

void on_answer(void *arg, int status, int /*timeouts*/, unsigned char *answer, int len) {
    auto *out = static_cast<Outcome *>(arg);
    out->done = true;
    hostent *entry = nullptr;
    out->ok = status == ARES_SUCCESS &&
              ares_parse_a_reply(answer, len, &entry, nullptr, nullptr) == ARES_SUCCESS &&
              holds_answer(entry);
    if (entry != nullptr) ares_free_hostent(entry);
}

int poll_timeout_ms(ares_channel channel) {
    timeval tv{};
    const timeval *limit = ares_timeout(channel, nullptr, &tv);
    if (limit == nullptr) return -1;
    return static_cast<int>(limit->tv_sec * 1000 + limit->tv_usec / 1000);
}

bool resolve(ares_channel channel) {
    Outcome out;
    ares_query(channel, kHostName, ns_c_in, ns_t_a, on_answer, &out);
    while (!out.done) {
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events != 0) fds[n++] = {socks[i], events, 0};
        }
        if (n == 0) break;
        if (poll(fds, n, poll_timeout_ms(channel)) <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            const ares_socket_t fd = fds[i].fd;
            ares_process_fd(channel, (fds[i].revents & (POLLIN | POLLERR)) ? fd : ARES_SOCKET_BAD,
                            (fds[i].revents & POLLOUT) ? fd : ARES_SOCKET_BAD);
        }
    }
    return out.ok;
}

class OneShotLookup final : public LookupCase {
  public:
    bool lookup() noexcept override {
        ares_channel channel = nullptr;
        if (!open_cares_channel(channel, 0)) return false;
        const bool ok = resolve(channel);
        ares_destroy(channel);
        return ok;
    }
};

class ReusedLookup final : public LookupCase {
  public:
    explicit ReusedLookup(int flags) {
        if (!open_cares_channel(channel_, flags)) channel_ = nullptr;
    }
    ~ReusedLookup() override {
        if (channel_ != nullptr) ares_destroy(channel_);
    }
    ReusedLookup(const ReusedLookup &) = delete;
    ReusedLookup &operator=(const ReusedLookup &) = delete;

    bool lookup() noexcept override { return channel_ != nullptr && resolve(channel_); }

  private:
    ares_channel channel_ = nullptr;
};

}  // namespace

// One try at the responder alone: no search list, no hosts file.
bool open_cares_channel(ares_channel &channel, int extra_flags) {
    static const bool initialised = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    if (!initialised) return false;
    in_addr server{};
    server.s_addr = inet_addr(kServerText);
    char lookups[] = "b";
    ares_options opts{};
    opts.flags = ARES_FLAG_NOSEARCH | extra_flags;
    opts.tries = 1;
    opts.timeout = kTimeoutMs;
    opts.servers = &server;
    opts.nservers = 1;
    opts.lookups = lookups;
    const int mask =
        ARES_OPT_FLAGS | ARES_OPT_TRIES | ARES_OPT_TIMEOUTMS | ARES_OPT_SERVERS | ARES_OPT_LOOKUPS;
    return ares_init_options(&channel, &opts, mask) == ARES_SUCCESS;
}

std::unique_ptr<LookupCase> make_cares_one_shot() {
    return std::make_unique<OneShotLookup>();
}
std::unique_ptr<LookupCase> make_cares_reused() {
    return std::make_unique<ReusedLookup>(0);
}

std::unique_ptr<LookupCase> make_cares_stay_open() {
    return std::make_unique<ReusedLookup>(ARES_FLAG_STAYOPEN);
}

}  // namespace dnsq::bench
