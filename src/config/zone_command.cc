#include "config/zone_command.h"

#include <cstring>

namespace dnsq::config {
namespace {

// Appends to a fixed buffer, always leaving room for the terminating NUL.
class CommandWriter {
  public:
    explicit CommandWriter(std::span<char, kZoneCommandSize> out) noexcept : out_(out) {}

    bool put(char c) noexcept {
        if (len_ + 1 >= out_.size()) return false;
        out_[len_++] = c;
        out_[len_] = '\0';
        return true;
    }
    bool put(const char *text) noexcept {
        for (; *text != '\0'; ++text) {
            if (!put(*text)) return false;
        }
        return true;
    }

  private:
    std::span<char, kZoneCommandSize> out_;
    std::size_t len_ = 0;
};

}  // namespace

bool build_zone_command(const char *function, const char *name, std::size_t name_room,
                        std::span<char, kZoneCommandSize> out) noexcept {
    out[0] = '\0';
    if (name_room > kMaxNameRoom ||
        ::strnlen(function, kMaxFunctionLength + 1) > kMaxFunctionLength)
        return false;
    CommandWriter cmd(out);
    bool ok = cmd.put(kCommandHead) && cmd.put(function) && cmd.put(" '");
    // Inside single quotes the shell interprets nothing, so the name stays one
    // literal word; a quote of its own closes the quoting, is written escaped
    // and reopens it. The name is cut before quoting, never inside an escape.
    const std::size_t len = ::strnlen(name, name_room);
    for (std::size_t k = 0; ok && k < len; ++k) {
        ok = name[k] == '\'' ? cmd.put("'\\''") : cmd.put(name[k]);
    }
    return ok && cmd.put('\'');
}

}  // namespace dnsq::config
