#include "bench_sandbox.h"

#include "support/sandbox.h"

namespace dnsq::bench {
namespace {

// Every device belongs to the interface "lan", whose server is the responder.
constexpr const char *kNameServerBody = "#Interface lan\nnameserver 127.0.0.1\n";
constexpr const char *kZoneScriptBody =
    "# Stand-in for the router's zone script: every device is on \"lan\".\n"
    "zone_get_iface_bydev() { echo lan; }\n"
    "zone_get_effect_devices() { echo lo; }\n";

}  // namespace

// The same private world as the tests' sandbox.
std::string enter_bench_sandbox() {
    return test::enter_sandbox();
}

std::string install_lookup_config() {
    test::install_nameserver_file(kNameServerBody);
    test::install_zone_script(kZoneScriptBody);
    return "";
}

}  // namespace dnsq::bench
