// The host entry as the library builds it.
#pragma once

#include <netdb.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/answer_walk.h"
#include "codec/records.h"
#include "common/owner.h"
#include "dnsq.h"

namespace dnsq {

// Room for a host name of at most 1024 characters and its NUL: the longest
// text a caller may hand over, well above the 253 characters DNS can carry.
inline constexpr std::size_t kNameBlockSize = 1025;

// A new empty entry whose address list has DNSQ_MAX_ADDRS null slots, or null.
hostent *new_entry() noexcept;
// Releases an entry and every block it points to; null does nothing.
void release_entry(hostent *entry) noexcept;
// Prints each address on standard output, IPv4 as "a.b.c.d \n" and, in an
// entry of AF_INET6, IPv6 in its text form.
void print_entry(const hostent *entry) noexcept;

// Owns an entry until it is handed to the caller with release().
using EntryOwner = Owner<hostent, release_entry>;

// Stores `name`, of `length` characters (less than kNameBlockSize), in a new
// name block and sets the type and length of the addresses of `qtype`:
// AF_INET and 4 for A, AF_INET6 and 16 for AAAA. False (and nothing stored)
// when memory runs out.
bool hostent_set_name(hostent *entry, const char *name, std::size_t length,
                      std::uint16_t qtype) noexcept;
// The same for a name not yet measured: false too when it is too long.
inline bool hostent_set_name(hostent *entry, const char *name,
                             std::uint16_t qtype = codec::kTypeA) noexcept {
    const std::size_t length = strnlen(name, kNameBlockSize);
    return length < kNameBlockSize && hostent_set_name(entry, name, length, qtype);
}

// The answer walk's sink for a host entry: appends addresses to its list,
// from its first free slot on, always keeping a null slot after the last.
class AddressAppender final : public codec::AddressSink {
  public:
    explicit AddressAppender(hostent *entry) noexcept;
    // Stores a copy of the address in a block of its size. False when no
    // block could be allocated; true also when the list is full and the
    // address is dropped.
    bool take(std::span<const unsigned char> address) noexcept override;

  private:
    char **list_;
    std::size_t next_ = 0;
};

}  // namespace dnsq
