// What the tests of the way to the name-server file build it from: the
// file's place, the one directory below which every fixture lies, another
// user, and two files told apart by their server.
#pragma once

#include <sys/types.h>

#include <string>

namespace dnsq::test {

inline constexpr char kPath[] = "/tmp/resolv.conf.auto";
inline constexpr char kWork[] = "/tmp/w";  // every fixture lies below it
inline constexpr uid_t kOther = 1234;      // another user: a service account, say
inline const std::string kOurs = "#Interface wan\nnameserver 192.0.2.1\n";
inline const std::string kTheirs = "#Interface wan\nnameserver 198.51.100.66\n";

// A fixture step that can't be taken leaves nothing to test: aborts,
// saying `what` and the errno, unless `rc` is 0.
void must(int rc, const std::string &what);

// Removes the name-server file and everything below kWork.
void clear_fixtures();

}  // namespace dnsq::test
