// The host entry as the library builds it.
#pragma once

#include <netdb.h>

#include <cstddef>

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
// Prints each address on standard output as "a.b.c.d \n".
void print_entry(const hostent *entry) noexcept;

// Owns an entry until it is handed to the caller with release().
using EntryOwner = Owner<hostent, release_entry>;

// Stores `name` in a new name block and sets the IPv4 type and length.
// False (and nothing stored) when the name is too long or memory runs out.
bool hostent_set_name(hostent *entry, const char *name) noexcept;

// Appends addresses to an entry's list, from its first free slot on, always
// keeping a null slot after the last address.
class AddressAppender {
  public:
    explicit AddressAppender(hostent *entry) noexcept;
    // Stores a copy of the 4 address bytes. False when no block could be
    // allocated; true also when the list is full and the address is dropped.
    bool append(const unsigned char *addr) noexcept;

  private:
    char **list_;
    std::size_t next_ = 0;
};

}  // namespace dnsq
