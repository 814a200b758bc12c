// The C interface: every exported function, each a thin wrapper over the
// C++ function that does the work. Nothing inside the library calls these
// names, so a program's own function of the same name is never reached
// from here, and no call goes through the dynamic symbol table.
//
// Here too the calls that reach a cancellation point are kept from being
// cancelled half-way (CancelGuard), and the reasons are stored in h_errno
// and errno, by save_reason alone, after the C++ function has released all
// it held. Nothing else in the library writes them.
#include <cerrno>
#include <span>

#include "codec/answer_walk.h"
#include "codec/question.h"
#include "common/reason.h"
#include "config/device_servers.h"
#include "config/nameserver_file.h"
#include "config/zone_api.h"
#include "dnsq.h"
#include "hostent/hostent_internal.h"
#include "common/cancel_guard.h"
#include "lookup/context.h"
#include "lookup/lookup.h"
#include "lookup/lookup_host.h"
#include "lookup/lookup_wait.h"
#include "lookup/query.h"
#include "lookup/query_options.h"

namespace {

// What a call tells through errno and h_errno: both (the lookups, the
// transaction, the pair), or errno alone (the readers, the zone queries,
// the entry and the walk, which leave h_errno alone).
enum class Tells { kBoth, kErrnoOnly };

// The one place that writes h_errno and errno. A failure stores its cause;
// a success stores h_errno (0, or NO_DATA) and puts the caller's errno
// back, as the C library's functions leave it alone on success: a lookup
// that succeeded after a server failed has had it changed on the way (a
// refused port, say), a call that read the zone script's answer may have
// had EINTR. Called after everything the call held is released, so that no
// close or free can overwrite them.
void save_reason(const dnsq::Reason &why, bool failed, int callers_errno,
                 Tells tells = Tells::kBoth) noexcept {
    if (tells == Tells::kBoth) h_errno = why.h_error;
    errno = failed ? why.sys_error : callers_errno;
}

hostent *told(hostent *entry, const dnsq::Reason &why, int callers_errno) noexcept {
    save_reason(why, entry == nullptr, callers_errno);
    return entry;
}

// Runs a lookup that can block without letting it be cancelled half-way,
// then tells why it gave no entry.
template <typename Lookup>
hostent *reported_lookup(Lookup lookup) noexcept {
    const int callers_errno = errno;
    dnsq::Reason why;
    hostent *entry = nullptr;
    {
        const dnsq::CancelGuard no_cancel;
        entry = lookup(why);
    }
    return told(entry, why, callers_errno);
}

// A call that returns -1 for a failure, with both reasons.
int failed(const dnsq::Reason &why) noexcept {
    save_reason(why, true, 0);
    return -1;
}

// A call that tells nothing (a lookup still pending, a cancel): errno is
// the caller's again, whatever a close or a recv on the way left there.
int untold(int result, int callers_errno) noexcept {
    save_reason({}, false, callers_errno, Tells::kErrnoOnly);
    return result;
}

int reported(int status, int err) noexcept {
    if (status == -1) save_reason(dnsq::Reason::local(err), true, 0, Tells::kErrnoOnly);
    return status;
}

// The same for a call that returns a status: errno when it fails, and the
// caller's own value when it succeeds. One body for the readers and the
// zone queries, each reached through a function of the same shape.
using StatusCall = int (*)(void *first, void *second, void *third, int &err) noexcept;

int reported_call(StatusCall call, void *first, void *second, void *third) noexcept {
    const int callers_errno = errno;
    int err = 0;
    int status = -1;
    {
        const dnsq::CancelGuard no_cancel;
        status = call(first, second, third, err);
    }
    save_reason(dnsq::Reason::local(err), status == -1, callers_errno, Tells::kErrnoOnly);
    return status;
}

}  // namespace

extern "C" {

hostent *dnsq_gethostbyname(const char *name, const char *device, const char *server,
                            int timeout_ms) noexcept {
    return reported_lookup([&](dnsq::Reason &why) {
        return dnsq::lookup_host(name, device, server, timeout_ms, why);
    });
}

hostent *dnsq_get_hostent_by_name_with_timeout(const char *name, in_addr_t server,
                                               int32_t timeout_us, const char *device) noexcept {
    return reported_lookup([&](dnsq::Reason &why) {
        return dnsq::lookup_server(name, server, timeout_us, device, why);
    });
}

// Neither call of the pair blocks, but connect, send and recv are
// cancellation points: a cancel acting inside dnsq_query_send would lose
// the socket it opened, so the pair holds off cancellation too.
int dnsq_query_send(dnsq_ctx *ctx, const char *name, in_addr_t server,
                    const char *device) noexcept {
    const dnsq::CancelGuard no_cancel;
    dnsq::Reason why = dnsq::Reason::local(EINVAL);
    dnsq_addr to{};
    to.sin.sin_family = AF_INET;
    to.sin.sin_port = htons(53);
    to.sin.sin_addr.s_addr = server;
    const dnsq::QueryOptions opts = dnsq::legacy_options(device);
    const int fd = ctx != nullptr && dnsq::prepare_query(*ctx, name, opts) && server != 0
                       ? dnsq::send_caller_query(*ctx, to, opts, why)
                       : -1;
    return fd < 0 ? failed(why) : fd;
}

int dnsq_query_send_to(dnsq_ctx *ctx, const char *name, const dnsq_addr *server,
                       const dnsq_options *opts) noexcept {
    const dnsq::CancelGuard no_cancel;
    dnsq::QueryOptions checked;
    dnsq_addr to{};
    int err = ctx == nullptr ? EINVAL : dnsq::check_options(opts, checked);
    if (err == 0) err = dnsq::check_server(server, checked, to);
    if (err == 0 && !dnsq::prepare_query(*ctx, name, checked)) err = EINVAL;
    dnsq::Reason why = dnsq::Reason::local(err);
    const int fd = err == 0 ? dnsq::send_caller_query(*ctx, to, checked, why) : -1;
    return fd < 0 ? failed(why) : fd;
}

hostent *dnsq_query_receive(dnsq_ctx *ctx, int fd) noexcept {
    return reported_lookup([&](dnsq::Reason &why) {
        why = dnsq::Reason::local(EINVAL);
        return ctx != nullptr ? dnsq::receive_caller_reply(*ctx, fd, why) : nullptr;
    });
}

hostent *dnsq_lookup_servers(const char *name, const dnsq_addr *primary, const dnsq_addr *secondary,
                             const dnsq_options *opts) noexcept {
    return reported_lookup([&](dnsq::Reason &why) {
        return dnsq::lookup_servers(name, primary, secondary, opts, why);
    });
}

hostent *dnsq_lookup_device(const char *name, const dnsq_options *opts) noexcept {
    return reported_lookup([&](dnsq::Reason &why) { return dnsq::lookup_device(name, opts, why); });
}

// The non-blocking lookup: connect, send, recv and close are cancellation
// points, and a cancel acting inside would lose the socket in flight.
int dnsq_lookup_start(dnsq_lookup_state *lk, const char *name, const dnsq_addr *primary,
                      const dnsq_addr *secondary, const dnsq_options *opts) noexcept {
    const int callers_errno = errno;
    const dnsq::CancelGuard no_cancel;
    if (lk == nullptr) return failed(dnsq::Reason::local(EINVAL));
    const dnsq::Progress p = dnsq::start_lookup(*lk, name, primary, secondary, opts);
    // A server passed over on the way may have set errno.
    return p.pending() ? untold(p.fd, callers_errno) : failed(p.why);
}

int dnsq_lookup_step(dnsq_lookup_state *lk, hostent **entry) noexcept {
    const int callers_errno = errno;
    const dnsq::CancelGuard no_cancel;
    if (entry != nullptr) *entry = nullptr;
    if (lk == nullptr || entry == nullptr || !dnsq::in_flight(*lk))
        return failed(dnsq::Reason::local(EINVAL));
    const dnsq::Progress p = dnsq::step_lookup(*lk, *entry);
    if (p.pending()) return untold(p.fd, callers_errno);
    told(*entry, p.why, callers_errno);
    return -1;
}

int dnsq_lookup_timeout(const dnsq_lookup_state *lk) noexcept {
    return lk != nullptr ? dnsq::lookup_timeout(*lk) : -1;
}

void dnsq_lookup_cancel(dnsq_lookup_state *lk) noexcept {
    const int callers_errno = errno;
    const dnsq::CancelGuard no_cancel;
    if (lk != nullptr) dnsq::cancel_lookup(*lk);
    untold(0, callers_errno);
}

dnsq_ctx *dnsq_init(void) noexcept {
    return dnsq::new_context();
}

void dnsq_free(dnsq_ctx *ctx) noexcept {
    dnsq::release_context(ctx);
}

int16_t construct_query_field(const char *name, unsigned char *question) noexcept {
    if (question == nullptr) return 0;
    const std::span<unsigned char, DNSQ_QUESTION_SIZE> out(question, DNSQ_QUESTION_SIZE);
    return static_cast<int16_t>(dnsq::codec::encode_question(name, out));
}

int get_all_ip_addr_from_response_pkt(const unsigned char *reply, int question_len,
                                      hostent *entry) noexcept {
    if (reply == nullptr || entry == nullptr || entry->h_addr_list == nullptr)
        return reported(-1, EINVAL);
    dnsq::AddressAppender addresses(entry);
    const bool walked = dnsq::codec::walk_answers({reply, DNSQ_PACKET_SIZE}, question_len,
                                                  dnsq::codec::kTypeA, addresses);
    return reported(walked ? 0 : -1, ENOMEM);
}

hostent *hostent_init(void) noexcept {
    hostent *entry = dnsq::new_entry();
    if (entry == nullptr) reported(-1, ENOMEM);
    return entry;
}

void hostent_free(hostent *entry) noexcept {
    dnsq::release_entry(entry);
}

void print_hostent(const hostent *entry) noexcept {
    dnsq::print_entry(entry);
}

int dnsq_get_server(in_addr_t *primary, in_addr_t *secondary, const char *ifname) noexcept {
    return reported_call(
        [](void *p, void *s, void *ifn, int &err) noexcept {
            return dnsq::config::read_server_file(static_cast<in_addr_t *>(p),
                                                  static_cast<in_addr_t *>(s),
                                                  static_cast<const char *>(ifn), err);
        },
        primary, secondary, const_cast<char *>(ifname));
}

int dnsq_get_servers(dnsq_addr *primary, dnsq_addr *secondary, const char *ifname) noexcept {
    return reported_call(
        [](void *p, void *s, void *ifn, int &err) noexcept {
            return dnsq::config::read_server_file(static_cast<dnsq_addr *>(p),
                                                  static_cast<dnsq_addr *>(s),
                                                  static_cast<const char *>(ifn), err);
        },
        primary, secondary, const_cast<char *>(ifname));
}

int dnsq_device_servers(const char *device, dnsq_addr *primary, dnsq_addr *secondary) noexcept {
    return reported_call(
        [](void *dev, void *p, void *s, int &err) noexcept {
            return dnsq::config::device_servers(static_cast<const char *>(dev),
                                                static_cast<dnsq_addr *>(p),
                                                static_cast<dnsq_addr *>(s), err);
        },
        const_cast<char *>(device), primary, secondary);
}

int dnsq_get_effect_ifaces(const char *device, char *result) noexcept {
    return reported_call(
        [](void *dev, void *out, void *, int &err) noexcept {
            return dnsq::config::iface_of_device(static_cast<const char *>(dev),
                                                 static_cast<char *>(out), err);
        },
        const_cast<char *>(device), result, nullptr);
}

int dnsq_device_iface(const char *device, char *result) noexcept {
    return reported_call(
        [](void *dev, void *out, void *, int &err) noexcept {
            return dnsq::config::lookup_iface_of_device(static_cast<const char *>(dev),
                                                        static_cast<char *>(out), err);
        },
        const_cast<char *>(device), result, nullptr);
}

int dnsq_get_effect_devices(const char *name, char *result) noexcept {
    return reported_call(
        [](void *n, void *out, void *, int &err) noexcept {
            return dnsq::config::device_in_effect(static_cast<const char *>(n),
                                                  static_cast<char *>(out), err);
        },
        const_cast<char *>(name), result, nullptr);
}

}  // extern "C"
