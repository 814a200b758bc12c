// A one-line description of the machine a run was made on.
#pragma once

#include <string>

namespace dnsq::bench {

// CPU model and count from /proc/cpuinfo, kernel from uname.
std::string describe_machine();

// Processors online.
int online_cpus();

}  // namespace dnsq::bench
