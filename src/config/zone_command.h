// The shell command that asks one function of the zone script about a name.
#pragma once

#include <cstddef>
#include <span>

#include "dnsq.h"

namespace dnsq::config {

inline constexpr const char kZoneScriptPath[] = DNSQ_ZONE_SCRIPT;

// The longest name room and script function name in use; the command
// buffer is sized for them with every character of the name quoted.
inline constexpr std::size_t kMaxNameRoom = 79;
inline constexpr std::size_t kMaxFunctionLength = 23;  // "zone_get_effect_devices"

// Applied to the whole shell before anything else runs.
inline constexpr const char kShellRedirections[] = "exec </dev/null 2>/dev/null; ";

// "<redirections>. <script> && <function> '<name>'" and its NUL, where each
// of the name's characters takes at most the four of "'\''".
inline constexpr std::size_t kZoneCommandSize = sizeof kShellRedirections - 1 + 2 +
                                                sizeof kZoneScriptPath - 1 + 4 +
                                                kMaxFunctionLength + 2 + 4 * kMaxNameRoom + 1 + 1;

// Writes into `out` the command that, with standard input and standard error
// on /dev/null, sources the zone script and then calls
// `function` with the first `name_room` characters of `name` as its one
// literal argument. Returns false (command unusable) only when the function
// name or the room exceeds the limits above.
bool build_zone_command(const char *function, const char *name, std::size_t name_room,
                        std::span<char, kZoneCommandSize> out) noexcept;

}  // namespace dnsq::config
