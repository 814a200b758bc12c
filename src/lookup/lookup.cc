#include "lookup/lookup.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "lookup/context_view.h"
#include "lookup/deadline.h"
#include "lookup/failover.h"
#include "lookup/lookup_state.h"
#include "lookup/query.h"
#include "lookup/timeout.h"

namespace dnsq {
namespace {

// The caller's state as this library knows it, by the size rule of
// dnsq_options: at least the first version's, and zero past ours.
bool state_size_fits(const dnsq_lookup_state &lk) noexcept {
    if (lk.size < DNSQ_LOOKUP_STATE_SIZE_1) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&lk);
    for (std::size_t i = sizeof lk; i < lk.size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Whether the query now in flight, or the one last sent, carries OPT.
bool carries_opt(LookupState &s) noexcept {
    return ContextView(s.query).sends_opt();
}

void record_step(dnsq_lookup_state &lk, int server, bool edns, const Reason &why) noexcept {
    if (lk.nsteps < 0 || lk.nsteps >= DNSQ_MAX_STEPS) return;
    lk.steps[lk.nsteps++] = {server, edns ? 1 : 0, why.h_error, why.sys_error};
}

// Sends the prepared query to server `index` on a new socket.
int send_to(LookupState &s, int index, Reason &why) noexcept {
    return send_query(s.query, s.servers[index], s.options, why);
}

void close_socket(LookupState &s) noexcept {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
}

Progress decide(LookupState &s, Reason why) noexcept {
    close_socket(s);
    s.phase = Phase::kDecided;
    return Progress::decided(why);
}

// Asks the servers after the current one, in turn, until a send goes out.
// The new socket is opened before the old one is closed, so that the loop
// sees a new number. `last` is the outcome told when none is left.
Progress move_on(dnsq_lookup_state &lk, Reason last) noexcept {
    LookupState &s = inner(lk);
    for (int next = next_server(s.servers, s.server); next >= 0;
         next = next_server(s.servers, next)) {
        Reason why;
        const int fd = send_to(s, next, why);
        s.server = next;
        if (fd < 0) {
            record_step(lk, next, s.options.edns, why);  // what it would have carried
            last = why;
            continue;
        }
        close_socket(s);
        s.fd = fd;
        s.deadline = later_by(monotonic_now(), s.timeout_us < 0 ? 0 : s.timeout_us);
        s.phase = Phase::kInFlight;
        return Progress::waiting_on(fd);
    }
    return decide(s, last);
}

bool time_is_up(const LookupState &s) noexcept {
    const timespec left = time_left(s.deadline);
    return left.tv_sec == 0 && left.tv_nsec == 0;
}

}  // namespace

Reason prepare_lookup(dnsq_lookup_state &lk, const char *name, const QueryOptions &options,
                      std::int32_t timeout_us) noexcept {
    LookupState &s = inner(lk);
    s.phase = Phase::kIdle;
    s.fd = -1;
    s.server = -1;
    s.timeout_us = timeout_us;
    s.options = options;
    // The caller's device text need not outlive the start.
    memset(s.device, 0, sizeof s.device);
    if (options.device != nullptr) {
        const std::size_t length = strnlen(options.device, sizeof s.device);
        if (length >= sizeof s.device) return Reason::local(EINVAL);
        memcpy(s.device, options.device, length);
        s.options.device = s.device;
    }
    if (!prepare_query(s.query, name, s.options)) return Reason::local(EINVAL);
    return Reason::answered();
}

Reason prepare_lookup(dnsq_lookup_state &lk, const char *name, const dnsq_options *opts) noexcept {
    inner(lk).phase = Phase::kIdle;
    QueryOptions options;
    if (const int err = check_options(opts, options)) return Reason::local(err);
    return prepare_lookup(lk, name, options, timeout_micros(options.timeout_ms));
}

Progress begin_lookup(dnsq_lookup_state &lk, const dnsq_addr *primary,
                      const dnsq_addr *secondary) noexcept {
    LookupState &s = inner(lk);
    const dnsq_addr *given[kServers] = {primary, secondary};
    for (int i = 0; i < kServers; ++i) {
        memset(&s.servers[i], 0, sizeof s.servers[i]);
        if (given[i] == nullptr || is_none(*given[i])) continue;
        if (const int err = check_server(given[i], s.options, s.servers[i]))
            return Progress::decided(Reason::local(err));
    }
    if (next_server(s.servers, -1) < 0) return Progress::decided(Reason::local(EINVAL));
    s.server = -1;
    return move_on(lk, Reason::local(EINVAL));
}

Progress start_lookup(dnsq_lookup_state &lk, const char *name, const dnsq_addr *primary,
                      const dnsq_addr *secondary, const dnsq_options *opts) noexcept {
    if (!state_size_fits(lk)) return Progress::decided(Reason::local(EINVAL));
    // The lookup in flight keeps its socket, and goes on.
    if (in_flight(lk)) return Progress::decided(Reason::local(EBUSY));
    lk.nsteps = 0;
    const Reason prepared = prepare_lookup(lk, name, opts);
    if (prepared.h_error != 0) return Progress::decided(prepared);
    return begin_lookup(lk, primary, secondary);
}

bool in_flight(const dnsq_lookup_state &lk) noexcept {
    return inner(lk).phase == Phase::kInFlight;
}

Progress step_lookup(dnsq_lookup_state &lk, hostent *&entry, bool time_up) noexcept {
    LookupState &s = inner(lk);
    entry = nullptr;
    Reason why = Reason::no_reply(ETIMEDOUT);
    if (!time_up) {
        const bool sent_opt = carries_opt(s);
        Reason got;
        hostent *answer = receive_reply(s.query, s.fd, got);
        // A server that refused the OPT record was asked again without it,
        // on the same socket: the refusal is a step of its own.
        if (sent_opt && !carries_opt(s)) record_step(lk, s.server, true, Reason::dns(NO_RECOVERY));
        if (!awaiting_reply(got)) {
            record_step(lk, s.server, carries_opt(s), got);
            if (answer != nullptr) {
                entry = answer;
                return decide(s, got);
            }
            return move_on(lk, got);
        }
        if (!time_is_up(s)) return Progress::waiting_on(s.fd);
    }
    record_step(lk, s.server, carries_opt(s), why);
    return move_on(lk, why);
}

Progress fail_current(dnsq_lookup_state &lk, Reason why) noexcept {
    record_step(lk, inner(lk).server, carries_opt(inner(lk)), why);
    return move_on(lk, why);
}

int lookup_timeout(const dnsq_lookup_state &lk) noexcept {
    if (!in_flight(lk)) return -1;
    return millis_left(inner(lk).deadline);
}

void cancel_lookup(dnsq_lookup_state &lk) noexcept {
    LookupState &s = inner(lk);
    if (s.phase == Phase::kInFlight) close_socket(s);
    s.phase = Phase::kIdle;
}

}  // namespace dnsq
