// Reading back the files that a test, a script or a command wrote.
#pragma once

#include <optional>
#include <string>

namespace dnsq::test {

// The whole file, byte for byte; nullopt when it can't be opened.
std::optional<std::string> read_file(const std::string &path);

}  // namespace dnsq::test
