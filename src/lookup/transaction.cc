#include "lookup/transaction.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

#include "codec/answer_walk.h"
#include "codec/header.h"
#include "codec/question.h"
#include "hostent/hostent_internal.h"
#include "lookup/context.h"
#include "lookup/query_id.h"
#include "lookup/reply_wait.h"
#include "common/unique_fd.h"

namespace dnsq {
namespace {

constexpr std::uint16_t kDnsPort = 53;

// A name that the entry's name block can hold whole.
bool name_fits(const char *name) noexcept {
    return name != nullptr && strnlen(name, kNameBlockSize) < kNameBlockSize;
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

hostent *fail(Reason &why, Reason cause) noexcept {
    why = cause;
    return nullptr;
}

}  // namespace

bool refuses_name_or_device(const char *name, const char *device) noexcept {
    unsigned char question[codec::kQuestionSize];
    return !name_fits(name) || !device_name_fits(device) ||
           codec::encode_question(name, question) == 0;
}

hostent *run_transaction(const char *name, in_addr_t server, std::int32_t timeout_us,
                         const char *device, Reason &why) noexcept {
    if (!name_fits(name)) return fail(why, Reason::local(EINVAL));
    EntryOwner entry(new_entry());
    if (!entry || !hostent_set_name(entry.get(), name)) return fail(why, Reason::local(ENOMEM));
    ContextOwner ctx(new_context());
    if (!ctx) return fail(why, Reason::local(ENOMEM));
    if (server == 0 || !device_name_fits(device)) return fail(why, Reason::local(EINVAL));

    std::span<unsigned char, DNSQ_PACKET_SIZE> packet(ctx->packet);
    // The question goes straight behind the header; the area has room for
    // the largest question. A refused name sends nothing and opens nothing.
    const std::size_t qlen =
        codec::encode_question(name, packet.subspan<codec::kHeaderSize, codec::kQuestionSize>());
    if (qlen == 0) return fail(why, Reason::local(EINVAL));

    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.valid() || !hear_icmp_errors(sock.get())) return fail(why, Reason::local(errno));
    if (device != nullptr && !bind_to_device(sock.get(), device))
        return fail(why, Reason::local(errno));
    if (!connect_to_server(sock.get(), server)) return fail(why, Reason::local(errno));

    std::uint16_t id = 0;
    int err = 0;
    if (!draw_query_id(id, err)) return fail(why, Reason::local(err));
    codec::write_query_header(packet.first<codec::kHeaderSize>(), id);
    if (send(sock.get(), packet.data(), codec::kHeaderSize + qlen, 0) < 0)
        return fail(why, Reason::local(errno));

    const std::size_t got = wait_for_reply(sock.get(), id, timeout_us, packet, why);
    if (got == 0) return nullptr;
    sock.reset();

    // Only what the datagram carried is read; what lies past it is not data.
    const std::span<const unsigned char> reply(packet.data(), got);
    if (codec::walk_answers(reply, static_cast<int>(qlen), entry.get()) != 0)
        return fail(why, Reason::local(ENOMEM));
    const bool none = entry->h_addr_list[0] == nullptr;
    // A cut reply without an address says nothing about the name: the
    // answer didn't fit in UDP, and the next server may be asked.
    if (none && codec::is_truncated(reply.first<codec::kHeaderSize>()))
        return fail(why, Reason::no_reply(EMSGSIZE));
    why = none ? Reason::dns(NO_DATA) : Reason::answered();
    return entry.release();
}

}  // namespace dnsq
