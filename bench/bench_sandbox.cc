#include "bench_sandbox.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
// its own ICMP errors and nothing else. Where /proc/sys is read-only the run
// goes on: only that row can suffer, and the warning says why.
void lift_icmp_rate_limit() {
    const int fd = open("/proc/sys/net/ipv4/icmp_ratemask", O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, "0\n", 2) == 2;
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!ok)
        std::fprintf(stderr,
                     "warning: icmp_ratemask not cleared (%s): the closed-port case may wait "
                     "out timeouts where the kernel rate-limits ICMP errors\n",
                     strerror(err));
}

}  // namespace

// The same private world as the tests' sandbox.
std::string enter_bench_sandbox() {
    if (std::string err = test::enter_sandbox(); !err.empty()) return err;
    lift_icmp_rate_limit();
    return "";
}

std::string install_lookup_config() {
    test::install_nameserver_file(kNameServerBody);
    test::install_zone_script(kZoneScriptBody);
    return "";
}

}  // namespace dnsq::bench
