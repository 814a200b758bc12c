#include "lookup/reply_wait.h"

#include <poll.h>

#include <cerrno>

#include "lookup/deadline.h"
#include "lookup/query.h"

namespace dnsq {

hostent *wait_for_reply(dnsq_ctx &ctx, int fd, std::int32_t timeout_us, Reason &why) noexcept {
    const timespec deadline = later_by(monotonic_now(), timeout_us < 0 ? 0 : timeout_us);
    for (;;) {
        bool none_left = true;
        if (timeout_us >= 0) {
            const timespec limit = time_left(deadline);
            none_left = limit.tv_sec == 0 && limit.tv_nsec == 0;
            pollfd p{fd, POLLIN, 0};
            const int ready = ppoll(&p, 1, &limit, nullptr);
            if (ready < 0 && errno == EINTR) continue;  // wait again for the time that is left
            if (ready < 0) {
                why = Reason::local(errno);
                return nullptr;
            }
            if (ready == 0) break;
        }
        hostent *entry = receive_reply(ctx, fd, why);
        if (!awaiting_reply(why)) return entry;
        // No wait, or none left: what was queued has been read.
        if (none_left) break;
    }
    why = Reason::no_reply(ETIMEDOUT);
    return nullptr;
}

}  // namespace dnsq
