// The name-server file reader over any file content. The first input byte
// chooses the call: even asks for the first section (no name), odd asks for
// the name that follows it up to the first line feed. The rest is the file,
// read through a memory stream.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/nameserver_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    std::size_t rest_size = size - 1;
    std::string name;
    const bool by_name = (data[0] & 1) != 0;
    if (by_name) {
        const void *nl = memchr(rest, '\n', rest_size);
        const std::size_t len = nl != nullptr
                                    ? static_cast<std::size_t>(static_cast<const char *>(nl) - rest)
                                    : rest_size;
        name.assign(rest, len);
        rest += len;
        rest_size -= len;
    }
    // fmemopen refuses a zero size; an empty file reads the same from /dev/null.
    FILE *stream = rest_size != 0 ? fmemopen(const_cast<char *>(rest), rest_size, "r")
                                  : fopen("/dev/null", "r");
    if (stream == nullptr) abort();
    // The conversion's failure value is never a server, so it shows a
    // location that was not written.
    in_addr_t primary = INADDR_NONE;
    in_addr_t secondary = INADDR_NONE;
    const int rc =
        dnsq::config::read_servers(stream, by_name ? name.c_str() : nullptr, &primary, &secondary);
    fclose(stream);
    // Both locations are always written, and a failure leaves them 0.
    if (rc != 0 && rc != -1) abort();
    if (primary == INADDR_NONE || secondary == INADDR_NONE) abort();
    if (rc == -1 && (primary != 0 || secondary != 0)) abort();
    return 0;
}
