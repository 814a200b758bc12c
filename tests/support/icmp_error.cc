/*
 * Builds an ICMP error that quotes IPv4 and UDP headers rebuilt from a recorded query's source
 * address, source port and length, then sends it through a raw socket.
 */
#include "support/icmp_error.h"

#include <sys/socket.h>

#include <cstring>

namespace dnsq::test {
namespace {

// Adds up big-endian 16-bit words, folds the carries back into the low half and complements the
// result: a sum of 0x1FFFE folds to 0xFFFF and gives 0. An odd last byte counts as the high half
// of a word.
std::uint16_t checksum(const Bytes &bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (bytes.size() % 2 != 0) sum += static_cast<std::uint32_t>(bytes.back() << 8);
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

Bytes icmp_error(std::uint8_t type, std::uint8_t code, const Query &q, in_addr_t server) {
    Bytes m(8 + 20 + 8, 0);
    m[0] = type;
    m[1] = code;
    if (type == 3 && code == 4) m[7] = 0xC8;  // next-hop MTU 200 for "fragmentation needed"
    const std::size_t udp_length = 8 + q.bytes.size();
    m[8] = 0x45;  // IPv4, 20-byte header
    // A 30-byte query has a UDP length of 38 and a total length of 58, stored high byte first.
    m[10] = static_cast<unsigned char>((20 + udp_length) >> 8);
    m[11] = static_cast<unsigned char>(20 + udp_length);
    m[14] = 0x40;  // DF
    m[16] = 64;    // TTL
    m[17] = IPPROTO_UDP;
    // Addresses and port are already in network order, so their bytes are copied unswapped.
    std::memcpy(&m[20], &q.from.sin_addr.s_addr, 4);
    std::memcpy(&m[24], &server, 4);
    std::memcpy(&m[28], &q.from.sin_port, 2);
    m[31] = 53;
    m[32] = static_cast<unsigned char>(udp_length >> 8);
    m[33] = static_cast<unsigned char>(udp_length);
    // Bytes 2 and 3 must still be zero here, since the sum covers its own field.
    const std::uint16_t sum = checksum(m);
    m[2] = static_cast<unsigned char>(sum >> 8);
    m[3] = static_cast<unsigned char>(sum);
    return m;
}

void send_icmp_error(int raw, std::uint8_t type, std::uint8_t code, const Query &q,
                     in_addr_t server) {
    const Bytes error = icmp_error(type, code, q, server);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = q.from.sin_addr;
    sendto(raw, error.data(), error.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

}  // namespace dnsq::test
