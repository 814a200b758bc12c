// One resource record (RFC 1035 4.1.3) as the walks read it: where its owner
// name stands and in which form, its fixed fields and its RDATA.
#pragma once

#include <cstdint>
#include <span>

#include "codec/cursor.h"

namespace dnsq::codec {

// A pointer alone, or labels (ended by the root label or by a pointer).
enum class OwnerForm { kPointer, kName };

struct Record {
    explicit Record(Cursor at) noexcept : owner(at) {}

    Cursor owner;  // at the owner name's first byte
    OwnerForm form = OwnerForm::kName;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::span<const unsigned char> rdata;
};

// Reads the record at `cur` and moves past it. False when it can't be read
// whole within the bound, or its owner holds a reserved label type: then
// nothing after it can be read either.
bool read_record(Cursor &cur, Record &out) noexcept;

// Moves past `count` records; false when one can't be read.
bool skip_records(Cursor &cur, std::uint16_t count) noexcept;

// Whether two names written out in labels, each up to its root label, are
// the same name (RFC 1035 2.3.3: ASCII case does not count). A name that
// ends in a pointer is never the same: pointers are not followed.
bool same_name(Cursor a, Cursor b) noexcept;

}  // namespace dnsq::codec
