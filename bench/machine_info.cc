/*
 * Builds the text that identifies the machine from three sources: /proc/cpuinfo, the scheduler's
 * affinity mask and uname. Each source has a fallback or is left out when it can't be read, so a
 * description is produced in any case.
 */
#include "machine_info.h"

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace dnsq::bench {
namespace {

std::string cpu_model() {
    std::FILE *f = std::fopen("/proc/cpuinfo", "re");
    if (f == nullptr) return "unknown CPU";
    std::string model = "unknown CPU";
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Every processor has its own block in the file; the first "model name" line is enough.
        // From "model name\t: X 1\n" the text after the colon is " X 1\n", trimmed to "X 1". Where
        // no such line exists, "unknown CPU" stays.
        if (std::strncmp(line, "model name", 10) != 0) continue;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
        break;
    }
    std::fclose(f);
    return model;
}

int online_cpus() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than `cpu_set_t`; the online count then
    // stands in.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return online_cpus();
}

std::string describe_machine() {
    const int usable = usable_cpus();
    const int online = online_cpus();
    std::string text = cpu_model() + ", " + std::to_string(usable) + " CPUs";
    // Names both counts only when they differ, for example "4 CPUs (of 16 online)" under taskset.
    if (usable != online) text += " (of " + std::to_string(online) + " online)";
    utsname u{};
    if (uname(&u) == 0) text += std::string(", ") + u.sysname + " " + u.release + " " + u.machine;
    return text;
}

}  // namespace dnsq::bench
