// The shell command that asks one function of the zone script about a name.
#pragma once

#include <cstddef>
#include <span>

#include "dnsq.h"

namespace dnsq::config {

// The longest name room and script function name in use; the command
// buffer is sized for them with every character of the name quoted.
inline constexpr std::size_t kMaxNameRoom = 79;
inline constexpr std::size_t kMaxFunctionLength = 23;  // "zone_get_effect_devices"

// What every command starts with, as one text. The shell gets neither the
// caller's input nor its error output: the script must not read what belongs
// to the caller, nor write where the caller logs. The redirections apply to
// the whole shell before anything else runs. Sourcing keeps the script's
// functions in this shell; only if that worked is the function called.
inline constexpr const char kCommandHead[] =
    "exec </dev/null 2>/dev/null; . " DNSQ_ZONE_SCRIPT " && ";

// "<head><function> '<name>'" and its NUL, where each of the name's
// characters takes at most the four of "'\''".
inline constexpr std::size_t kZoneCommandSize =
    sizeof kCommandHead - 1 + kMaxFunctionLength + 2 + 4 * kMaxNameRoom + 1 + 1;

// Writes into `out` the command that, with standard input and standard error
// on /dev/null, sources the zone script and then calls
// `function` with the first `name_room` characters of `name` as its one
// literal argument. Returns false (command unusable) only when the function
// name or the room exceeds the limits above.
bool build_zone_command(const char *function, const char *name, std::size_t name_room,
                        std::span<char, kZoneCommandSize> out) noexcept;

}  // namespace dnsq::config
