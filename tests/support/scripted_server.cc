/*
 * Answers UDP queries from a script on a thread of its own. The constructor opens the sockets and
 * starts the thread only if that worked; the thread then records each query, takes a step, and
 * sends what the step's responder builds. The test's thread and the server's share the script, its
 * position and the recorded queries under one mutex, and a condition variable wakes those waiting
 * for queries. An eventfd carries the stop request, which both the main wait and a step's delay
 * poll, so destruction need not sit out a long delay.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace dnsq::test {
namespace {

// Larger than any UDP payload, so that a test sees whatever was sent.
constexpr std::size_t kReceiveSize = 65536;

std::string errno_text(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// `addr` is already in network byte order, `port` is in host order.
sockaddr_in make_address(in_addr_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    return sa;
}

// A UDP socket bound to addr:port, or -1 with `error` set.
int bound_socket(in_addr_t addr, std::uint16_t port, bool reuse, std::string &error) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        error = errno_text("socket");
        return -1;
    }
    const int one = 1;
    // Linux lets two UDP sockets share an address and port only if both set this, so the listening
    // socket and udp_socket_at both ask for it.
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Room for every query of a test that keeps hundreds in flight: the
    // default buffer drops them past about 200, and a query lost there
    // would read as a silent server. Forced where the test is root.
    const int room = 4 << 20;
    // The forced size may exceed the system's limit but needs privilege; the fallback is capped at
    // that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const sockaddr_in sa = make_address(addr, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &addr, text, sizeof text);
        error = errno_text(std::string("bind ") + text + ":" + std::to_string(port));
        close(fd);
        return -1;
    }
    return fd;
}

void send_to(int fd, const Bytes &datagram, const sockaddr_in &to) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
           sizeof to);
}

}  // namespace

// The caller owns the descriptor and must close it.
int udp_socket_at(const char *address, std::uint16_t port) {
    in_addr_t addr = 0;
    if (inet_pton(AF_INET, address, &addr) != 1) return -1;
    std::string error;
    return bound_socket(addr, port, true, error);
}

Responder answer(std::vector<std::string> addresses, std::uint16_t flags) {
    // The lambda owns its addresses, since it runs later on the server thread, when the caller's
    // may be gone.
    return [addresses = std::move(addresses), flags](const Bytes &query) {
        ReplyBuilder reply;
        reply.echo(query).flags(flags);
        for (const std::string &a : addresses) reply.a(a);
        return reply.build();
    };
}

Responder fixed(Bytes datagram) {
    return [datagram = std::move(datagram)](const Bytes &) { return datagram; };
}

Responder with_query_id(Bytes datagram) {
    return [datagram = std::move(datagram)](const Bytes &query) {
        Bytes out = datagram;
        // Bounded by both lengths: an empty datagram stays empty, and a one-byte one gets just the
        // ID's first byte.
        for (std::size_t i = 0; i < 2 && i < out.size() && i < query.size(); ++i) out[i] = query[i];
        return out;
    };
}

// What stands above the mutex is set up by the constructor, and the thread only reads what it
// needs of it. What stands below changes while the thread runs, so it is touched under the mutex.
struct ScriptedServer::State {
    Options options;
    std::string error;
    in_addr_t address = 0;
    int listen_fd = -1;
    int other_port_fd = -1;
    int other_address_fd = -1;
    int stop_fd = -1;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Step> steps;
    std::size_t next_step = 0;
    std::vector<Query> queries;

    bool open_sockets();
    void serve();
    // Waits `d`, or less when the server stops; true when it stops.
    bool stopped_during(std::chrono::milliseconds d) const;
    int socket_for(Step::Source source) const;
    Step take_step();
};

bool ScriptedServer::State::open_sockets() {
    if (inet_pton(AF_INET, options.listen.c_str(), &address) != 1) {
        error = "bad listen address '" + options.listen + "'";
        return false;
    }
    listen_fd = bound_socket(address, options.port, true, error);
    if (listen_fd < 0) return false;
    // Port 0 lets the system pick a free port.
    other_port_fd = bound_socket(address, 0, false, error);
    if (other_port_fd < 0) return false;
    if (!options.other_address.empty()) {
        in_addr_t other = 0;
        if (inet_pton(AF_INET, options.other_address.c_str(), &other) != 1) {
            error = "bad other address '" + options.other_address + "'";
            return false;
        }
        other_address_fd = bound_socket(other, options.port, false, error);
        if (other_address_fd < 0) return false;
    }
    stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        error = errno_text("eventfd");
        return false;
    }
    return true;
}

// The deadline is fixed once, so a wait cut short by a signal resumes with just the remainder.
// Rounding up keeps it from ending early: 0.4 ms left polls for 1 ms, not 0.
bool ScriptedServer::State::stopped_during(std::chrono::milliseconds d) const {
    pollfd p{stop_fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        const int ready = poll(&p, 1, ms);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

int ScriptedServer::State::socket_for(Step::Source source) const {
    switch (source) {
        case Step::Source::kOtherPort:
            return other_port_fd;
        case Step::Source::kOtherAddress:
            return other_address_fd;
        case Step::Source::kListening:
            break;
    }
    return listen_fd;
}

// The caller must hold the mutex. The index stops at the last step: with two steps, queries 0, 1,
// 2 get steps 0, 1, 1. An empty script yields a default step, which is silent.
Step ScriptedServer::State::take_step() {
    if (steps.empty()) return {};
    const std::size_t index = std::min(next_step, steps.size() - 1);
    ++next_step;
    return steps[index];
}

void ScriptedServer::State::serve() {
    Bytes buffer(kReceiveSize);
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket is read, so a stop wins over queries still waiting.
        if (fds[1].revents != 0) return;
        Query query;
        socklen_t from_len = sizeof query.from;
        // Linux may report a datagram ready and then drop it for a bad checksum; a blocking read
        // would then hang and miss the stop request.
        const ssize_t got = recvfrom(listen_fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&query.from), &from_len);
        if (got < 0) continue;
        query.bytes.assign(buffer.begin(), buffer.begin() + got);

        Step step;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            // Stays valid after the lock is released, as entries are only ever appended.
            index = queries.size();
            queries.push_back(query);
            step = take_step();
        }
        arrived.notify_all();
        if (options.on_query) options.on_query(query);
        if (!step.respond) continue;
        if (step.delay.count() > 0 && stopped_during(step.delay)) return;

        // Called without the lock, so a responder may itself call script() or queries().
        const Bytes reply = step.respond(query.bytes);
        {
            std::lock_guard lock(mutex);
            // Stored before sending, so a client that has its answer finds the reply in queries().
            queries[index].reply = reply;
        }
        const int out = socket_for(step.source);
        if (step.wrong_id_first && reply.size() >= 2) {
            Bytes decoy = reply;
            // The cast wraps at 16 bits: 0xFFFF becomes 0, and 0x12FF becomes 0x1300, written as
            // 13 00.
            const auto wrong = static_cast<std::uint16_t>(query_id(reply) + 1);
            decoy[0] = static_cast<unsigned char>(wrong >> 8);
            decoy[1] = static_cast<unsigned char>(wrong);
            send_to(out, decoy, query.from);
        }
        send_to(out, reply, query.from);
    }
}

ScriptedServer::Options server_on(const char *address) {
    ScriptedServer::Options options;
    options.listen = address;
    options.other_address = "";
    return options;
}

ScriptedServer::ScriptedServer() : ScriptedServer(Options{}) {}

ScriptedServer::ScriptedServer(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    // The thread holds the heap-allocated State, not this object.
    if (state_->open_sockets()) state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

ScriptedServer::~ScriptedServer() {
    if (state_->thread.joinable()) {
        const std::uint64_t one = 1;
        // Without this wake-up the join could wait forever.
        if (write(state_->stop_fd, &one, sizeof one) != sizeof one) std::abort();
        state_->thread.join();
    }
    // Closed only after the join, since the thread uses them until it ends; -1 marks one never
    // opened.
    for (int fd :
         {state_->listen_fd, state_->other_port_fd, state_->other_address_fd, state_->stop_fd})
        if (fd >= 0) close(fd);
}

const std::string &ScriptedServer::error() const {
    return state_->error;
}

in_addr_t ScriptedServer::address() const {
    return state_->address;
}

// Recorded queries are kept, so counts run on across scripts.
void ScriptedServer::script(std::vector<Step> steps) {
    std::lock_guard lock(state_->mutex);
    state_->steps = std::move(steps);
    state_->next_step = 0;
}

std::vector<Query> ScriptedServer::queries() const {
    std::lock_guard lock(state_->mutex);
    return state_->queries;
}

std::vector<Query> ScriptedServer::wait_for_queries(std::size_t count,
                                                    std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The predicate is tested first, so queries already there return at once. On timeout the
    // result may hold fewer than `count`.
    state_->arrived.wait_for(lock, limit, [&] { return state_->queries.size() >= count; });
    return state_->queries;
}

}  // namespace dnsq::test
