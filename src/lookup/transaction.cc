#include "lookup/transaction.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <span>

#include "codec/answer_walk.h"
#include "codec/header.h"
#include "codec/question.h"
#include "hostent/hostent_internal.h"
#include "lookup/context.h"
#include "lookup/query_id.h"
#include "lookup/unique_fd.h"

namespace dnsq {
namespace {

constexpr std::uint16_t kDnsPort = 53;
constexpr std::int32_t kMicrosPerSecond = 1000000;

sockaddr_in ipv4_address(in_addr_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addr;
    return sa;
}

bool bind_local(int fd, std::uint16_t port) {
    const sockaddr_in local = ipv4_address(htonl(INADDR_ANY), port);
    return bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

// The kernel takes the device name from the start of a struct ifreq; names
// longer than the field are cut, as the kernel would cut them anyway.
bool bind_to_device(int fd, const char *device) {
    ifreq req{};
    memcpy(req.ifr_name, device, strnlen(device, sizeof req.ifr_name));
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &req, sizeof req) == 0;
}

// One wait for the reply. False only when the time ran out with nothing to
// read. A negative timeout does not wait, and an interrupted wait lets the
// receive decide: it never blocks.
bool wait_readable(int fd, std::int32_t timeout_us) {
    if (timeout_us < 0) return true;
    const timespec limit{timeout_us / kMicrosPerSecond,
                         static_cast<long>(timeout_us % kMicrosPerSecond) * 1000};
    pollfd p{fd, POLLIN, 0};
    const int ready = ppoll(&p, 1, &limit, nullptr);
    return ready != 0;
}

// Replies from addresses or ports we didn't send to are not ours.
bool from_server(const sockaddr_in &from, socklen_t len, in_addr_t server) {
    return len >= sizeof from && from.sin_family == AF_INET && from.sin_addr.s_addr == server &&
           from.sin_port == htons(kDnsPort);
}

}  // namespace

hostent *run_transaction(const char *name, in_addr_t server, std::int32_t timeout_us,
                         const char *device) noexcept {
    if (name == nullptr) return nullptr;
    EntryOwner entry(new_entry());
    if (!entry || !hostent_set_name(entry.get(), name)) return nullptr;
    ContextOwner ctx(new_context());
    if (!ctx || server == 0 || name[0] == '\0') return nullptr;

    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.valid() || !bind_local(sock.get(), ctx->local_port)) return nullptr;
    if (device != nullptr && !bind_to_device(sock.get(), device)) return nullptr;

    std::span<unsigned char, DNSQ_PACKET_SIZE> packet(ctx->packet);
    std::uint16_t id = 0;
    if (!draw_query_id(id)) return nullptr;
    codec::write_query_header(packet.first<codec::kHeaderSize>(), id);
    // The question goes straight behind the header; the area is cleared and
    // has room for the largest question.
    const std::size_t qlen =
        codec::encode_question(name, packet.subspan<codec::kHeaderSize, codec::kQuestionSize>());
    if (qlen == 0) return nullptr;

    const sockaddr_in to = ipv4_address(server, kDnsPort);
    if (sendto(sock.get(), packet.data(), codec::kHeaderSize + qlen, 0,
               reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        return nullptr;
    if (!wait_readable(sock.get(), timeout_us)) return nullptr;

    memset(packet.data(), 0, packet.size());
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t got = recvfrom(sock.get(), packet.data(), packet.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &from_len);
    if (got < static_cast<ssize_t>(codec::kHeaderSize)) return nullptr;
    const auto header = std::span<const unsigned char>(packet).first<codec::kHeaderSize>();
    if (!from_server(from, from_len, server) || codec::header_id(header) != id ||
        !codec::reply_accepted(header))
        return nullptr;
    sock.reset();

    // Only what the datagram carried is read; the cleared rest is not data.
    const std::span<const unsigned char> reply(packet.data(), static_cast<std::size_t>(got));
    if (codec::walk_answers(reply, static_cast<int>(qlen), entry.get()) != 0) return nullptr;
    return entry.release();
}

}  // namespace dnsq
