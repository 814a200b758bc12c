// Reading back the files that a test, a script or a command wrote, and the
// descriptors the process holds open.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace dnsq::test {

// The whole file, byte for byte; nullopt when it can't be opened.
std::optional<std::string> read_file(const std::string &path);

// The process's open descriptors, without the one that lists them.
std::set<int> open_fds();

}  // namespace dnsq::test
