#include "config/zone_api.h"

#include <cstdio>
#include <cstring>

#include "config/zone_command.h"

namespace dnsq::config {
namespace {

// Room for the part of the answer line that is looked at.
constexpr std::size_t kAnswerSize = 64;

// Only a final newline goes: an answer that ends without one keeps all its
// characters.
void drop_final_newline(char *line) noexcept {
    const std::size_t len = ::strnlen(line, kAnswerSize);
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
}

// The text, then NUL bytes to the end of the field; byte 15 is always NUL,
// so at most 15 characters are kept.
void fill_name_field(char *field, const char *text) noexcept {
    std::size_t k = 0;
    for (; k + 1 < kNameFieldSize && text[k] != '\0'; ++k) field[k] = text[k];
    for (; k < kNameFieldSize; ++k) field[k] = '\0';
}

// The platform's own callers build the whole command in 128 bytes: what
// ". /lib/zone/zone_api.sh && <function> " leaves of 127 characters is the
// name's room, 79 beside the 20-character function and 76 beside the
// 23-character one. The same cut keeps the script's view of a name the same.
constexpr ZoneQuery kIfaceOfDevice{"zone_get_iface_bydev", 79};
constexpr ZoneQuery kDeviceInEffect{"zone_get_effect_devices", 76};

}  // namespace

int ask_zone_script(const ZoneQuery &query, const char *name, char *result) noexcept {
    if (name == nullptr || result == nullptr) return -1;
    char command[kZoneCommandSize];
    if (!build_zone_command(query.function, name, query.name_room, command)) return -1;

    // "e": the pipe must not leak into other programs the caller starts.
    std::FILE *pipe = ::popen(command, "re");
    if (pipe == nullptr) return -1;
    char answer[kAnswerSize] = {};
    if (std::fgets(answer, sizeof answer, pipe) == nullptr) answer[0] = '\0';
    drop_final_newline(answer);
    fill_name_field(result, answer);
    ::pclose(pipe);  // waits for the shell; its status tells nothing we use
    return 0;
}

int iface_of_device(const char *device, char *result) noexcept {
    return ask_zone_script(kIfaceOfDevice, device, result);
}

int device_in_effect(const char *name, char *result) noexcept {
    return ask_zone_script(kDeviceInEffect, name, result);
}

}  // namespace dnsq::config
