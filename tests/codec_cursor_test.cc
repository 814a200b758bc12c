// The bounded cursor that every read of a datagram goes through: each read
// succeeds with exactly as many bytes left as it takes, fails with one
// fewer, and a failed read leaves the cursor where it was. A read that
// trusted one byte too many would look one byte past the datagram, which
// only a memory checker could see from outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/cursor.h"

namespace dnsq::codec {
namespace {

struct Read {
    const char *what;
    std::size_t takes;  // bytes it consumes
    std::function<bool(Cursor &)> read;
};

const Read kReads[] = {
    {"peek_u8", 0,
     [](Cursor &c) {
         std::uint8_t v = 0;
         return c.peek_u8(v);
     }},
    {"u16", 2,
     [](Cursor &c) {
         std::uint16_t v = 0;
         return c.u16(v);
     }},
    {"skip 3", 3, [](Cursor &c) { return c.skip(3); }},
    {"block 4", 4,
     [](Cursor &c) {
         const unsigned char *p = nullptr;
         return c.block(4, p);
     }},
};

TEST(Cursor, EachReadFitsExactlyAndNotOneByteMore) {
    const std::vector<unsigned char> bytes(16, 0xAB);
    for (const Read &r : kReads) {
        SCOPED_TRACE(r.what);
        const std::size_t needs = r.takes == 0 ? 1 : r.takes;  // a peek needs one byte
        // Exactly enough left: read, and moved by what it takes.
        Cursor fits(bytes, bytes.size() - needs);
        EXPECT_TRUE(r.read(fits));
        EXPECT_EQ(fits.left(), needs - r.takes);
        // One byte short: refused, and not moved.
        Cursor short_one(bytes, bytes.size() - needs + 1);
        EXPECT_FALSE(r.read(short_one));
        EXPECT_EQ(short_one.left(), needs - 1);
    }
}

TEST(Cursor, BigEndianAndPastTheEndIsEmpty) {
    const std::vector<unsigned char> bytes{0x12, 0x34};
    Cursor c(bytes);
    std::uint16_t v = 0;
    ASSERT_TRUE(c.u16(v));
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(Cursor(bytes, 5).left(), 0u);  // a position past the end reads nothing
}

}  // namespace
}  // namespace dnsq::codec
