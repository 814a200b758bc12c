// Why a call gave no result, in the C library's two words for it: h_errno
// (the lookup's verdict) and errno (the local cause). Set by the C interface
// only after everything the call held is released, so that no close or free
// can overwrite them.
#pragma once

#include "dnsq.h"  // NETDB_INTERNAL, also where the libc lacks it

namespace dnsq {

struct Reason {
    int h_error = 0;    // 0, HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA or NETDB_INTERNAL
    int sys_error = 0;  // errno for a failure; 0 when the server's answer decided

    static constexpr Reason answered() noexcept { return {0, 0}; }
    static constexpr Reason dns(int h) noexcept { return {h, 0}; }
    static constexpr Reason no_reply(int err) noexcept { return {TRY_AGAIN, err}; }
    static constexpr Reason local(int err) noexcept { return {NETDB_INTERNAL, err}; }
};

}  // namespace dnsq
