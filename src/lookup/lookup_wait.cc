#include "lookup/lookup_wait.h"

#include <poll.h>

#include <cerrno>

#include "config/device_servers.h"
#include "lookup/deadline.h"
#include "lookup/lookup_state.h"

namespace dnsq {

hostent *wait_for_lookup(dnsq_lookup_state &lk, Progress progress, Reason &why) noexcept {
    hostent *entry = nullptr;
    while (progress.pending()) {
        const LookupState &s = inner(lk);
        bool time_up = false;
        // No wait at all for a negative timeout: only what is queued counts.
        if (s.timeout_us >= 0) {
            const timespec limit = time_left(s.deadline);
            pollfd p{progress.fd, POLLIN, 0};
            const int ready = ppoll(&p, 1, &limit, nullptr);
            if (ready < 0 && errno == EINTR) continue;  // wait again for the time that is left
            if (ready < 0) {
                progress = fail_current(lk, Reason::local(errno));
                continue;
            }
            time_up = ready == 0;
        }
        progress = step_lookup(lk, entry, time_up);
    }
    why = progress.why;
    return entry;
}

namespace {

// A state for one blocking lookup: only the members the machine reads
// before it writes them are set.
void make_idle(dnsq_lookup_state &lk) noexcept {
    lk.size = sizeof lk;
    lk.nsteps = 0;
    inner(lk).phase = Phase::kIdle;
}

}  // namespace

hostent *lookup_servers(const char *name, const dnsq_addr *primary, const dnsq_addr *secondary,
                        const dnsq_options *opts, Reason &why) noexcept {
    dnsq_lookup_state lk;
    make_idle(lk);
    return wait_for_lookup(lk, start_lookup(lk, name, primary, secondary, opts), why);
}

hostent *lookup_device(const char *name, const dnsq_options *opts, Reason &why) noexcept {
    dnsq_lookup_state lk;
    make_idle(lk);
    why = prepare_lookup(lk, name, opts);
    if (why.h_error != 0) return nullptr;
    dnsq_addr primary;
    dnsq_addr secondary;
    int err = 0;
    // The device as checked: "" is none, and takes the file's first section.
    if (config::device_servers(inner(lk).options.device, &primary, &secondary, err) == -1) {
        why = Reason::local(err);
        return nullptr;
    }
    return wait_for_lookup(lk, begin_lookup(lk, &primary, &secondary), why);
}

}  // namespace dnsq
