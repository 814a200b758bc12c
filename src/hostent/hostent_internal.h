// Internal operations on a host entry while the library builds it.
#pragma once

#include <netdb.h>

#include <cstddef>
#include <memory>

#include "dnsq.h"

namespace dnsq {

// Room for a host name of at most 1024 characters and its NUL.
inline constexpr std::size_t kNameBlockSize = 1025;

struct HostentDeleter {
    void operator()(hostent *entry) const noexcept { hostent_free(entry); }
};
// Owns an entry until it is handed to the caller with release().
using HostentPtr = std::unique_ptr<hostent, HostentDeleter>;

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
