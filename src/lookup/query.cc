#include "lookup/query.h"

#include <string.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>

#include "codec/answer_walk.h"
#include "codec/header.h"
#include "codec/opt.h"
#include "codec/question.h"
#include "common/unique_fd.h"
#include "hostent/hostent_internal.h"
#include "lookup/context_view.h"
#include "lookup/query_id.h"
#include "lookup/query_socket.h"
#include "lookup/socket_errors.h"
#include "lookup/socket_identity.h"

namespace dnsq {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr int kRcodeFormatError = 1;
constexpr int kRcodeNotImplemented = 4;

// Datagrams read in one call, so that a flood of junk can't hold a call (or
// the blocking wait, past its deadline) for ever.
constexpr int kReadsPerCall = 256;

// The length of a name that the entry's name block can hold whole;
// kNameBlockSize when it can't.
std::size_t name_length(const char *name) noexcept {
    return name != nullptr ? strnlen(name, kNameBlockSize) : kNameBlockSize;
}

// The kernel cuts a longer device name to 15 characters, which could be
// another device than the one the caller named.
bool device_name_fits(const char *device) noexcept {
    return device == nullptr || strnlen(device, DNSQ_NAME_FIELD_SIZE) < DNSQ_NAME_FIELD_SIZE;
}

int fail_send(Reason &why, int err) noexcept {
    why = Reason::local(err);
    return -1;
}

hostent *fail(Reason &why, Reason cause) noexcept {
    why = cause;
    return nullptr;
}

// Writes the header under a new ID and sends the query as it stands.
bool send_under_new_id(const ContextView &q, int fd, int &err) noexcept {
    std::uint16_t id = 0;
    if (!draw_query_id(id, err)) return false;
    codec::write_query_header(q.header(), id, q.sends_opt() ? 1 : 0);
    const auto bytes = q.query();
    if (send(fd, bytes.data(), bytes.size(), 0) < 0) {
        err = errno;
        return false;
    }
    return true;
}

// A server that doesn't speak EDNS0 answers its OPT record with one of
// these (RFC 6891 7: FORMERR or NOTIMP from an older one, BADVERS for a
// version it lacks); asked without OPT it may answer.
bool refuses_edns(int rcode) noexcept {
    return rcode == kRcodeFormatError || rcode == kRcodeNotImplemented ||
           rcode == codec::kRcodeBadVersion;
}

// The query's first reply decides, whatever its RCODE, except a refusal of
// EDNS0. Only what the datagram carried is read; what lies past it is not
// data. `rcode` is the full one (with an OPT's extension when the query
// carried OPT).
hostent *accept_reply(std::span<const unsigned char> reply, const ContextView &q, int rcode,
                      Reason &why) noexcept {
    if (rcode != codec::kRcodeNoError) {
        return fail(why, Reason::dns(rcode == codec::kRcodeNameError       ? HOST_NOT_FOUND
                                     : rcode == codec::kRcodeServerFailure ? TRY_AGAIN
                                                                           : NO_RECOVERY));
    }
    const std::uint16_t qtype = q.qtype();
    EntryOwner entry(new_entry());
    if (!entry || !hostent_set_name(entry.get(), q.name(), q.name_length(), qtype))
        return fail(why, Reason::local(ENOMEM));
    AddressAppender addresses(entry.get());
    if (!codec::walk_answers(reply, static_cast<int>(q.question_length()), qtype, addresses))
        return fail(why, Reason::local(ENOMEM));
    const bool none = entry->h_addr_list[0] == nullptr;
    // A cut reply without an address says nothing about the name: the
    // answer didn't fit in UDP, and the next server may be asked.
    if (none && codec::is_truncated(reply.first<codec::kHeaderSize>()))
        return fail(why, Reason::no_reply(EMSGSIZE));
    why = none ? Reason::dns(NO_DATA) : Reason::answered();
    return entry.release();
}

// The RCODE a reply is judged by. The OPT's extended RCODE counts only in
// a reply to a query that carried OPT; the 1.1 queries read the header's as
// they always did.
int reply_rcode(std::span<const unsigned char> reply, const ContextView &q) noexcept {
    return q.sends_opt() ? codec::reply_opt(reply, static_cast<int>(q.question_length())).rcode
                         : codec::header_rcode(reply.first<codec::kHeaderSize>());
}

// A reply to the query in flight, whose RCODE is `rcode`: asked again
// without OPT when it refuses EDNS0, decided otherwise.
hostent *take_reply(std::span<const unsigned char> reply, ContextView &q, int fd, int rcode,
                    Reason &why) noexcept {
    if (q.sends_opt() && refuses_edns(rcode)) {
        // Once, to the same server, within the same wait: the socket stays.
        q.set_sends_opt(false);
        int err = 0;
        if (!send_under_new_id(q, fd, err)) {
            q.set_in_flight(false);
            return fail(why, Reason::local(err));
        }
        return fail(why, Reason::no_reply(EAGAIN));
    }
    q.set_in_flight(false);
    return accept_reply(reply, q, rcode, why);
}

}  // namespace

bool prepare_query(dnsq_ctx &ctx, const char *name, const QueryOptions &opts) noexcept {
    ContextView q(ctx);
    q.set_in_flight(false);
    const std::size_t name_len = name_length(name);
    if (name_len >= kNameBlockSize || !device_name_fits(opts.device)) return false;
    const std::size_t length = codec::encode_question(name, opts.qtype, q.question_room());
    if (length == 0) return false;
    q.set_question_length(length);
    q.set_wants_opt(opts.edns);
    if (opts.edns) codec::write_opt(q.opt_room());
    q.set_name(name, name_len);
    return true;
}

int send_query(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
               Reason &why) noexcept {
    ContextView q(ctx);
    q.set_in_flight(false);
    int err = 0;
    UniqueFd sock(open_query_socket(server, opts, err));
    if (!sock.valid()) return fail_send(why, err);
    q.set_sends_opt(q.wants_opt());
    if (!send_under_new_id(q, sock.get(), err)) return fail_send(why, err);
    q.set_socket(sock.get());
    q.set_in_flight(true);
    return sock.release();
}

int send_query(dnsq_ctx &ctx, in_addr_t server, const char *device, Reason &why) noexcept {
    ContextView(ctx).set_in_flight(false);
    if (server == 0) return fail_send(why, EINVAL);
    dnsq_addr to{};
    to.sin.sin_family = AF_INET;
    to.sin.sin_port = htons(kDnsPort);
    to.sin.sin_addr.s_addr = server;
    return send_query(ctx, to, legacy_options(device), why);
}

hostent *receive_reply(dnsq_ctx &ctx, int fd, Reason &why) noexcept {
    ContextView q(ctx);
    if (!q.in_flight() || fd < 0 || fd != q.socket()) return fail(why, Reason::local(EINVAL));
    // Datagrams are read beside the context, which keeps the query's state
    // until one decides.
    unsigned char datagram[DNSQ_PACKET_SIZE];
    for (int n = 0; n < kReadsPerCall; ++n) {
        const ssize_t got = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // The error pending on the socket is the latest ICMP error's
            // (or, once the error queue overflowed, one never queued);
            // those queued before it are looked at one by one. Only the
            // unreachables end the query.
            int err = errno;
            if (!ends_the_query(err)) err = take_queued_error(fd);
            if (!ends_the_query(err)) continue;
            q.set_in_flight(false);
            return fail(why, Reason::no_reply(err));
        }
        if (static_cast<std::size_t>(got) < codec::kHeaderSize) continue;
        const std::span<const unsigned char> reply(datagram, static_cast<std::size_t>(got));
        // A reply must carry the query's question too (RFC 5452 9.1): the
        // late reply to another query whose ID happens to match, from the
        // same server, is no reply to this one.
        if (!codec::is_reply_to(reply.first<codec::kHeaderSize>(), q.id())) continue;
        const int rcode = reply_rcode(reply, q);
        if (!codec::asks_question(reply, q.question(), rcode)) continue;
        return take_reply(reply, q, fd, rcode, why);
    }
    return fail(why, Reason::no_reply(EAGAIN));
}

int send_caller_query(dnsq_ctx &ctx, const dnsq_addr &server, const QueryOptions &opts,
                      Reason &why) noexcept {
    const int fd = send_query(ctx, server, opts, why);
    if (fd < 0) return -1;
    ContextView q(ctx);
    SocketId id;
    int err = 0;
    if (!socket_identity(fd, id, err)) {
        q.set_in_flight(false);
        close(fd);
        return fail_send(why, err);
    }
    q.set_socket_id(id);
    return fd;
}

hostent *receive_caller_reply(dnsq_ctx &ctx, int fd, Reason &why) noexcept {
    ContextView q(ctx);
    if (!q.in_flight() || fd < 0 || fd != q.socket()) return fail(why, Reason::local(EINVAL));
    SocketId id;
    int err = 0;
    if (!socket_identity(fd, id, err)) return fail(why, Reason::local(err));
    const SocketId sent = q.socket_id();
    if (id.device != sent.device || id.inode != sent.inode) return fail(why, Reason::local(EINVAL));
    return receive_reply(ctx, fd, why);
}

}  // namespace dnsq
