#include "lookup/query_id.h"

#include <sys/random.h>

#include <cerrno>

namespace dnsq {

bool draw_query_id(std::uint16_t &id) noexcept {
    unsigned char bytes[2];
    ssize_t got;
    do {
        got = getrandom(bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof bytes)) return false;
    id = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

}  // namespace dnsq
