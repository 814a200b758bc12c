// A scripted DNS server for tests and labs: one UDP socket on LISTEN:PORT
// (SO_REUSEADDR; port 53 by default, so run it inside a network namespace of
// the test's own) served by one thread. Queries are taken one at a time, in
// arrival order. Each is recorded, then handled by the next Step of the
// script; the last step repeats for every query after it.
//
//   Step field               what the server does with the query
//   -----------------------  ------------------------------------------------
//   respond empty            stays silent: nothing is sent
//   respond = f              sends the datagram f(query), any bytes of any
//                            size (over 1472 too), to the query's source
//   delay = d                waits d first (destroying the server cuts the
//                            wait short; later queries wait their turn)
//   source = kListening      sends from LISTEN:PORT
//   source = kOtherPort      sends from LISTEN:<another port, chosen by the
//                            system>
//   source = kOtherAddress   sends from OTHER:PORT (Options::other_address)
//   wrong_id_first = true    first sends f(query) with its ID plus one, then
//                            the true reply, back to back from the same socket
//
// Responders: answer(addresses) echoes the query's ID and question and adds
// one A record (owner C0 0C) per address; fixed(bytes) sends the bytes as
// they are; with_query_id(bytes) writes the query's ID over their first two.
// Any std::function<Bytes(const Bytes &query)> will do, e.g. one that uses a
// ReplyBuilder (support/dns_builder.h).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/dns_builder.h"

namespace dnsq::test {

using Responder = std::function<Bytes(const Bytes &query)>;

Responder answer(std::vector<std::string> addresses, std::uint16_t flags = kAnswerFlags);
Responder fixed(Bytes datagram);
Responder with_query_id(Bytes datagram);

// A UDP socket bound to `address`:`port` with SO_REUSEADDR, beside a
// scripted server's own socket if need be: datagrams sent from it come from
// the very source a lookup listens to, or (port 0) from another port. -1
// when it can't be bound.
int udp_socket_at(const char *address, std::uint16_t port);

struct Step {
    enum class Source { kListening, kOtherPort, kOtherAddress };

    Responder respond;  // empty: silent
    std::chrono::milliseconds delay{0};
    Source source = Source::kListening;
    bool wrong_id_first = false;
};

// One query as the server got it.
struct Query {
    Bytes bytes;
    sockaddr_in from{};
    Bytes reply;  // the true reply sent for it; empty when the server stayed silent
};

class ScriptedServer {
  public:
    struct Options {
        std::string listen = "127.0.0.1";
        std::uint16_t port = 53;
        // Source of kOtherAddress replies, bound to OTHER:PORT without
        // SO_REUSEADDR; "" opens no such socket (do so when several servers
        // run at once, or the second can't bind it).
        std::string other_address = "127.0.0.253";
        // Called on the server thread for each query, before it is handled.
        std::function<void(const Query &)> on_query;
    };

    // Binds the sockets and starts serving with a silent script; error()
    // tells whether that worked.
    ScriptedServer();
    explicit ScriptedServer(Options options);
    ~ScriptedServer();  // stops the thread and closes every socket
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    // "" while serving; otherwise why the server could not start.
    const std::string &error() const;
    // LISTEN in network byte order, as the library takes a server.
    in_addr_t address() const;

    // Replaces the script; the next query gets its first step.
    void script(std::vector<Step> steps);
    void always(Step step) { script({std::move(step)}); }

    // Every query so far, oldest first.
    std::vector<Query> queries() const;
    // Waits until at least `count` queries have arrived, at most `limit`.
    std::vector<Query> wait_for_queries(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The options of one of several servers that run at once, on `address`:
// without the kOtherAddress socket, which only one of them could bind.
ScriptedServer::Options server_on(const char *address);

}  // namespace dnsq::test
