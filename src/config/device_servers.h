// The servers a lookup through a device asks: the zone script names the
// device's interface, the name-server file gives that section's servers.
#pragma once

#include "dnsq.h"

namespace dnsq::config {

// Both locations are always written when not null (all zero on failure).
// A null or empty `device` takes the file's first section and asks no
// script. A link-local IPv6 server without a scope gets the device's index,
// so that it can be asked through that device alone. -1 with `err`: a null
// location or a device of 16 or more characters (EINVAL), what the script
// step gives (its start's errno; EIO when it failed before answering,
// ENXIO when it names no interface), what
// read_server_file gives, or ENODEV when a link-local server needs the
// index of a device that doesn't exist.
int device_servers(const char *device, dnsq_addr *primary, dnsq_addr *secondary, int &err) noexcept;

}  // namespace dnsq::config
