// The benchmark's private world: its own network namespace (loopback only, so
// it may own 127.0.0.1:53 and no datagram can leave the machine) and its own
// mount namespace (/tmp and /lib writable through overlays), so the machine's
// name-server file and zone script are never read or changed.
#pragma once

#include <string>

namespace dnsq::bench {

// Enters both namespaces for the whole process. Must run before any thread
// starts. Returns "" or the reason it failed.
std::string enter_bench_sandbox();

// Writes the name-server file and a stand-in zone script that send the
// device lookup to 127.0.0.1. Returns "" or the reason it failed.
std::string install_lookup_config();

}  // namespace dnsq::bench
