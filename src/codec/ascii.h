// Names compare without ASCII case (RFC 1035 2.3.3); other bytes as they are.
#pragma once

namespace dnsq::codec {

inline unsigned char ascii_lower(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

}  // namespace dnsq::codec
