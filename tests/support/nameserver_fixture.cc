/*
 * Aborts on failed fixture steps and clears what fixtures left behind.
 */
#include "support/nameserver_fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/sandbox.h"

namespace dnsq::test {

void must(int rc, const std::string &what) {
    if (rc != 0) {
        // errno must still be the failed step's when must() is called.
        std::fprintf(stderr, "fixture: %s: %s\n", what.c_str(), std::strerror(errno));
        std::abort();
    }
}

void clear_fixtures() {
    remove_nameserver_file();
    std::filesystem::remove_all(kWork);
}

}  // namespace dnsq::test
