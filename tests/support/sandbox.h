// A private world for tests: their own network namespace (loopback only, so
// port 53 is free and no packet leaves) and their own mount namespace (/tmp
// and /lib writable through overlays whose changes stay in the namespace, the
// machine's /tmp/resolv.conf.auto hidden), so that the machine's name-server
// file and /lib/zone are never read or changed.
#pragma once

#include <string>

namespace dnsq::test {

// Enters the namespaces for the whole process. Must run before any thread
// starts (a user namespace demands it). Returns "" or the reason it failed.
std::string enter_sandbox();

// The reason enter_sandbox failed, or "" once the sandbox stands.
const std::string &sandbox_failure();

// Writes `body` to `path` (mode 0755 when `executable`), creating parent
// directories. Only meant for paths inside the sandbox. Any failure is
// reported on standard error and aborts the process: whatever runs next
// would depend on the file.
void write_file(const std::string &path, const std::string &body, bool executable = false);

// Installs `body` as /lib/zone/zone_api.sh inside the sandbox.
void install_zone_script(const std::string &body);

// Installs `body` as /tmp/resolv.conf.auto inside the sandbox.
void install_nameserver_file(const std::string &body);
// Removes what stands at /tmp/resolv.conf.auto: a file, a link or an empty
// directory (tests plant all three). No error when nothing is there.
void remove_nameserver_file();

}  // namespace dnsq::test

// Skips the test where the sandbox could not be had; under CI (the CI
// environment variable set) that is a failure instead, so it never hides.
#define DNSQ_REQUIRE_SANDBOX()                                                          \
    do {                                                                                \
        if (!::dnsq::test::sandbox_failure().empty()) {                                 \
            if (::getenv("CI") != nullptr) {                                            \
                FAIL() << "sandbox unavailable: " << ::dnsq::test::sandbox_failure();   \
            }                                                                           \
            GTEST_SKIP() << "sandbox unavailable: " << ::dnsq::test::sandbox_failure(); \
        }                                                                               \
    } while (0)
