#include <cstdio>

#include "config/nameserver_file.h"
#include "dnsq.h"

extern "C" int dnsq_get_server(in_addr_t *primary, in_addr_t *secondary, const char *ifname) {
    if (primary != nullptr) *primary = 0;
    if (secondary != nullptr) *secondary = 0;
    if (primary == nullptr || secondary == nullptr) return -1;

    std::FILE *file = std::fopen(dnsq::config::kNameserverFilePath, "re");
    if (file == nullptr) return -1;
    const int result = dnsq::config::read_servers(file, ifname, primary, secondary);
    std::fclose(file);
    return result;
}
