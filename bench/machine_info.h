// A one-line description of the machine a run was made on.
#pragma once

#include <string>

namespace dnsq::bench {

// CPU model from /proc/cpuinfo, the CPUs usable and online, kernel from uname.
std::string describe_machine();

// The CPUs this process may run on: its affinity mask, which taskset or a
// cpuset narrows, rather than every processor online.
int usable_cpus();

}  // namespace dnsq::bench
