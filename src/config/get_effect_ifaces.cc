/*
 * Puts a device name, cut to 79 characters, to the script function zone_get_iface_bydev.
 */
#include "config/zone_api.h"
#include "dnsq.h"

extern "C" int dnsq_get_effect_ifaces(const char *device, char *result) {
    static constexpr dnsq::config::ZoneQuery kIfaceOfDevice{"zone_get_iface_bydev", 79};
    return dnsq::config::ask_zone_script(kIfaceOfDevice, device, result);
}
