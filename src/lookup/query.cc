#include "lookup/query.h"

#include <net/if.h>
#include <string.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>

#include "codec/answer_walk.h"
#include "codec/header.h"
#include "codec/question.h"
#include "common/unique_fd.h"
#include "hostent/hostent_internal.h"
#include "lookup/query_id.h"

namespace dnsq {
namespace {

constexpr std::uint16_t kDnsPort = 53;

// The packet area while a query is in flight: the query as sent (its header
// holds the ID), then what its reply needs. Replies are read elsewhere, so
// none of it is overwritten before the query decides.
constexpr std::size_t kFlagAt = codec::kHeaderSize + codec::kQuestionSize;
constexpr std::size_t kQuestionLengthAt = kFlagAt + 1;  // 2 bytes, big-endian
constexpr std::size_t kSocketAt = kQuestionLengthAt + 2;
constexpr std::size_t kNameAt = kSocketAt + sizeof(int);  // the name given, NUL-terminated
static_assert(kNameAt + kNameBlockSize <= DNSQ_PACKET_SIZE);

// A zeroed context never holds it; a decided query clears it.
constexpr unsigned char kInFlight = 0x5A;

// Datagrams read in one call, so that a flood of junk can't hold a call (or
// the blocking wait, past its deadline) for ever.
constexpr int kReadsPerCall = 256;

std::size_t question_length(const unsigned char *p) noexcept {
    return static_cast<std::size_t>(p[kQuestionLengthAt] << 8 | p[kQuestionLengthAt + 1]);
}

int query_socket(const unsigned char *p) noexcept {
    int fd = 0;
    memcpy(&fd, p + kSocketAt, sizeof fd);
    return fd;
}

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

// Without it a UDP socket never hears of the ICMP errors the kernel counts
// as soft, such as host unreachable when the server's neighbour never
// answers ARP: the wait would run out its whole time.
bool hear_icmp_errors(int fd) noexcept {
    const int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool bind_to_device(int fd, const char *device) noexcept {
    ifreq req{};
    memcpy(req.ifr_name, device, strnlen(device, sizeof req.ifr_name));
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &req, sizeof req) == 0;
}

// A connected socket takes datagrams from port 53 of the server alone (the
// kernel drops the rest), and hears of an ICMP error at once. The device
// binding comes first, so the route is the device's; connect picks the
// local port.
bool connect_to_server(int fd, in_addr_t server) noexcept {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    to.sin_addr.s_addr = server;
    return connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
}

// The ICMP errors that say the server can't be reached at all: nothing
// listens on its port, or no route or neighbour leads to it.
bool ends_the_query(int err) noexcept {
    return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH;
}

// Takes the oldest ICMP error off the socket's error queue (IP_RECVERR
// queues each one); false when none was queued. While one is queued, poll
// reports POLLERR, so one left there would make a wait spin. Neither the
// error's details nor the datagram it quotes are wanted, so recv does it.
// The byte of room is for qemu-user, which takes a read into no buffer as
// done without passing it to the kernel, and so never empties the queue.
bool drop_queued_error(int fd) noexcept {
    unsigned char byte;
    return recv(fd, &byte, sizeof byte, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0;
}

int fail_send(Reason &why, int err) noexcept {
    why = Reason::local(err);
    return -1;
}

hostent *fail(Reason &why, Reason cause) noexcept {
    why = cause;
    return nullptr;
}

// The query's first reply decides, whatever its RCODE. Only what the
// datagram carried is read; what lies past it is not data.
hostent *accept_reply(std::span<const unsigned char> reply, const unsigned char *p,
                      Reason &why) noexcept {
    const auto header = reply.first<codec::kHeaderSize>();
    const int rcode = codec::header_rcode(header);
    if (rcode != codec::kRcodeNoError) {
        return fail(why, Reason::dns(rcode == codec::kRcodeNameError       ? HOST_NOT_FOUND
                                     : rcode == codec::kRcodeServerFailure ? TRY_AGAIN
                                                                           : NO_RECOVERY));
    }
    EntryOwner entry(new_entry());
    if (!entry || !hostent_set_name(entry.get(), reinterpret_cast<const char *>(p + kNameAt)))
        return fail(why, Reason::local(ENOMEM));
    AddressAppender addresses(entry.get());
    if (!codec::walk_answers(reply, static_cast<int>(question_length(p)), codec::kTypeA, addresses))
        return fail(why, Reason::local(ENOMEM));
    const bool none = entry->h_addr_list[0] == nullptr;
    // A cut reply without an address says nothing about the name: the
    // answer didn't fit in UDP, and the next server may be asked.
    if (none && codec::is_truncated(header)) return fail(why, Reason::no_reply(EMSGSIZE));
    why = none ? Reason::dns(NO_DATA) : Reason::answered();
    return entry.release();
}

}  // namespace

bool prepare_query(dnsq_ctx &ctx, const char *name, const char *device) noexcept {
    unsigned char *p = ctx.packet;
    p[kFlagAt] = 0;
    const std::size_t name_len = name_length(name);
    if (name_len >= kNameBlockSize || !device_name_fits(device)) return false;
    // The question goes straight behind the header; the area has room for
    // the largest question.
    const std::size_t length =
        codec::encode_question(name, std::span<unsigned char, codec::kQuestionSize>(
                                         p + codec::kHeaderSize, codec::kQuestionSize));
    if (length == 0) return false;
    p[kQuestionLengthAt] = static_cast<unsigned char>(length >> 8);
    p[kQuestionLengthAt + 1] = static_cast<unsigned char>(length);
    memcpy(p + kNameAt, name, name_len + 1);
    return true;
}

int send_query(dnsq_ctx &ctx, in_addr_t server, const char *device, Reason &why) noexcept {
    unsigned char *p = ctx.packet;
    p[kFlagAt] = 0;
    if (server == 0) return fail_send(why, EINVAL);
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.valid() || !hear_icmp_errors(sock.get())) return fail_send(why, errno);
    if (device != nullptr && !bind_to_device(sock.get(), device)) return fail_send(why, errno);
    if (!connect_to_server(sock.get(), server)) return fail_send(why, errno);

    std::uint16_t id = 0;
    int err = 0;
    if (!draw_query_id(id, err)) return fail_send(why, err);
    codec::write_query_header(std::span<unsigned char, codec::kHeaderSize>(p, codec::kHeaderSize),
                              id);
    if (send(sock.get(), p, codec::kHeaderSize + question_length(p), 0) < 0)
        return fail_send(why, errno);
    const int fd = sock.release();
    memcpy(p + kSocketAt, &fd, sizeof fd);
    p[kFlagAt] = kInFlight;
    return fd;
}

hostent *receive_reply(dnsq_ctx &ctx, int fd, Reason &why) noexcept {
    unsigned char *p = ctx.packet;
    if (p[kFlagAt] != kInFlight || fd < 0 || fd != query_socket(p))
        return fail(why, Reason::local(EINVAL));
    const std::uint16_t id =
        codec::header_id(std::span<const unsigned char, codec::kHeaderSize>(p, codec::kHeaderSize));
    // Datagrams are read beside the context, which keeps the query's state
    // until one decides.
    unsigned char datagram[DNSQ_PACKET_SIZE];
    for (int n = 0; n < kReadsPerCall; ++n) {
        const ssize_t got = recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Another ICMP error (fragmentation needed, say) is no answer
            // either way: reading goes on. An error that was never queued
            // is the socket's own, and decides.
            const int err = errno;
            if (!ends_the_query(err) && drop_queued_error(fd)) continue;
            p[kFlagAt] = 0;
            return fail(why, Reason::no_reply(err));
        }
        if (static_cast<std::size_t>(got) < codec::kHeaderSize) continue;
        const std::span<const unsigned char> reply(datagram, static_cast<std::size_t>(got));
        // A reply must carry the query's question too (RFC 5452 9.1): the
        // late reply to another query whose ID happens to match, from the
        // same server, is no reply to this one.
        if (!codec::is_reply_to(reply.first<codec::kHeaderSize>(), id) ||
            !codec::asks_question(reply, {p + codec::kHeaderSize, question_length(p)}))
            continue;
        p[kFlagAt] = 0;
        return accept_reply(reply, p, why);
    }
    return fail(why, Reason::no_reply(EAGAIN));
}

}  // namespace dnsq
