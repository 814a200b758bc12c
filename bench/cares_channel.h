// A c-ares channel that asks the benchmark's responder alone, once: no
// search list, no hosts file.
#pragma once

#include <ares.h>

namespace dnsq::bench {

// False when c-ares could not be set up.
bool open_cares_channel(ares_channel &channel, int extra_flags);

}  // namespace dnsq::bench
