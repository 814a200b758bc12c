/*
 * Hands a C caller's name, cut to 76 characters, to the script function zone_get_effect_devices.
 */
#include "config/zone_api.h"
#include "dnsq.h"

extern "C" int dnsq_get_effect_devices(const char *name, char *result) {
    static constexpr dnsq::config::ZoneQuery kDeviceInEffect{"zone_get_effect_devices", 76};
    return dnsq::config::ask_zone_script(kDeviceInEffect, name, result);
}
