/*
 * Reads a file whole through a binary stream, and lists open descriptors from the entries of
 * /proc/self/fd.
 */
#include "support/files.h"

#include <dirent.h>

#include <cstdlib>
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

std::set<int> open_fds() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent *e = readdir(dir)) {
        // Skips "." and "..", which atoi would turn into descriptor 0.
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        // The directory stream's own descriptor is gone after closedir.
        if (fd != dirfd(dir)) fds.insert(fd);
    }
    closedir(dir);
    return fds;
}

}  // namespace dnsq::test
