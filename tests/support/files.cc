#include "support/files.h"

#include <fstream>
#include <sstream>

namespace dnsq::test {

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    return body.str();
}

}  // namespace dnsq::test
