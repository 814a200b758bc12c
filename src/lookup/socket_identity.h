// Which socket a descriptor stands for: the number alone is not enough, as
// a closed socket's number goes to the next one opened.
#pragma once

#include "lookup/context_view.h"

namespace dnsq {

// The identity of the socket `fd` stands for: its inode on the socket file
// system, unique among the sockets alive. False, with the cause in `err`
// (EBADF for a closed descriptor), when it has none; EINVAL for a
// descriptor that is not a socket.
bool socket_identity(int fd, SocketId &id, int &err) noexcept;

}  // namespace dnsq
