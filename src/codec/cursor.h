// A read cursor over a byte span: every read checks the bound first, and a
// read that fails leaves the cursor where it was.
//
// Its reads are always inlined: each is a compare and a load, smaller than
// the call that made it at -Os on x86-64, and the checks that follow one
// another fold together once they sit side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dnsq::codec {

class Cursor {
  public:
    explicit Cursor(std::span<const unsigned char> data, std::size_t pos = 0) noexcept
        : data_(data), pos_(pos) {}

    [[gnu::always_inline]] std::size_t left() const noexcept {
        return pos_ < data_.size() ? data_.size() - pos_ : 0;
    }

    [[gnu::always_inline]] bool peek_u8(std::uint8_t &out) const noexcept {
        if (left() < 1) return false;
        out = data_[pos_];
        return true;
    }
    // Big-endian, as every multi-byte field of a DNS message (RFC 1035 2.3.2).
    [[gnu::always_inline]] bool u16(std::uint16_t &out) noexcept {
        if (left() < 2) return false;
        out = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    [[gnu::always_inline]] bool u32(std::uint32_t &out) noexcept {
        std::uint16_t high = 0;
        std::uint16_t low = 0;
        if (left() < 4 || !u16(high) || !u16(low)) return false;
        out = static_cast<std::uint32_t>(high) << 16 | low;
        return true;
    }
    [[gnu::always_inline]] bool skip(std::size_t n) noexcept {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }
    // Points `out` at the next n bytes and moves past them.
    [[gnu::always_inline]] bool block(std::size_t n, const unsigned char *&out) noexcept {
        if (left() < n) return false;
        out = data_.data() + pos_;
        pos_ += n;
        return true;
    }

  private:
    std::span<const unsigned char> data_;
    std::size_t pos_;
};

}  // namespace dnsq::codec
