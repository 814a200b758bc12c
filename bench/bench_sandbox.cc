#include "bench_sandbox.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "support/sandbox.h"

namespace dnsq::bench {
namespace {

// Every device belongs to the interface "lan", whose server is the responder.
// A lookup without device takes the first section, "wan": its primary is a
// loopback address where nothing listens on port 53, its secondary the
// responder.
constexpr const char *kNameServerBody =
    "#Interface wan\nnameserver 127.0.0.2\nnameserver 127.0.0.1\n"
    "#Interface lan\nnameserver 127.0.0.1\n";
constexpr const char *kZoneScriptBody =
    "# Stand-in for the router's zone script: every device is on \"lan\".\n"
    "zone_get_iface_bydev() { echo lan; }\n"
    "zone_get_effect_devices() { echo lo; }\n";

// The closed-port case draws thousands of ICMP port-unreachable errors a
// second, where a router draws a few. Older kernels rate-limit them even on
// loopback (1000 a second, machine-wide), and every error held back would
// cost a lookup its whole timeout. Clearing the namespace's rate mask exempts
// its own ICMP errors and nothing else.
std::string lift_icmp_rate_limit() {
    const int fd = open("/proc/sys/net/ipv4/icmp_ratemask", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::string("icmp_ratemask: ") + strerror(errno);
    const bool ok = write(fd, "0\n", 2) == 2;
    const int err = errno;
    close(fd);
    return ok ? "" : std::string("icmp_ratemask: ") + strerror(err);
}

}  // namespace

// The same private world as the tests' sandbox.
std::string enter_bench_sandbox() {
    if (std::string err = test::enter_sandbox(); !err.empty()) return err;
    return lift_icmp_rate_limit();
}

std::string install_lookup_config() {
    test::install_nameserver_file(kNameServerBody);
    test::install_zone_script(kZoneScriptBody);
    return "";
}

}  // namespace dnsq::bench
