// Questions to the router's zone script, answered on one line of its output.
#pragma once

#include <cstddef>

#include "dnsq.h"

namespace dnsq::config {

// Size of the caller's result field: a name of at most 15 characters and NUL.
inline constexpr std::size_t kNameFieldSize = DNSQ_NAME_FIELD_SIZE;

struct ZoneQuery {
    const char *function;   // the script function that answers
    std::size_t name_room;  // how many leading characters of the name it gets
};

// Runs `query.function` of the zone script with `name` as its one argument
// and writes the first line of its answer, without a final newline, into the
// 16-byte `result` field: at most 15 characters, NUL bytes to the end.
// The shell runs with standard input and standard error on /dev/null.
// Returns 0 once the script was asked (an empty field means no answer), -1
// with the cause in `err` when an argument is null (EINVAL) or no shell
// could be started (the pipe's or spawn's errno); `result` is then untouched.
int ask_zone_script(const ZoneQuery &query, const char *name, char *result, int &err) noexcept;

// The interface that network device `device` belongs to.
int iface_of_device(const char *device, char *result, int &err) noexcept;
// The device in effect for `name`.
int device_in_effect(const char *name, char *result, int &err) noexcept;

// The interface of `device` as a lookup takes it: 0 with a name in
// `result`, or -1 with `err` as ask_zone_script gives it, or, when there is
// no answer, EIO if the shell failed before answering (a read that failed,
// a signal, or an exit status of 2 or above 125: see zone_api.cc) and
// ENXIO if it ended normally: the script knows no interface for it.
int lookup_iface_of_device(const char *device, char *result, int &err) noexcept;

}  // namespace dnsq::config
