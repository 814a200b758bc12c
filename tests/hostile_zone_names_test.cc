// Names of up to 10,000 characters full of shell syntax, given to the zone
// script through both zone queries and through the lookup: the script gets
// exactly one argument, the name cut to its room (79 or 76 characters, the
// cut falling anywhere, in the middle of a quote too), and no other command
// ever runs: a canary file that any stray command would create stays absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dnsq.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

constexpr char kLog[] = "/tmp/zone.log";
constexpr char kCanary[] = "/tmp/canary";

// Each function logs its name, its argument count and its first argument.
constexpr char kLoggingScript[] = R"(zone_get_iface_bydev() {
    printf '%s\n' ifaces "$#" "$1" >> /tmp/zone.log
}
zone_get_effect_devices() {
    printf '%s\n' devices "$#" "$1" >> /tmp/zone.log
}
)";

std::string repeated(const std::string &unit, std::size_t length) {
    std::string out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return out;
}

// Names whose cut at `room` characters falls in every awkward place.
std::vector<std::string> hostile_names(std::size_t room) {
    const std::string pad(room - 1, 'a');
    return {
        repeated("$(touch /tmp/canary)", 100),
        repeated("$(touch /tmp/canary)", 10000),
        repeated("`touch /tmp/canary`", 10000),
        repeated("';touch /tmp/canary;'", 10000),
        repeated("\";touch /tmp/canary;\"", 10000),
        repeated("x|touch /tmp/canary&touch /tmp/canary;", 10000),
        repeated("\ntouch /tmp/canary\n", 10000),
        repeated("'", 10000),
        "-" + std::string(9999, 'n'),
        pad + "'; touch /tmp/canary; '",
        pad + "\\'$(touch /tmp/canary)",
        pad + "a$(touch /tmp/canary)",
        pad.substr(1) + "'\\'; touch /tmp/canary",
    };
}

struct ZoneFunction {
    const char *tag;
    int (*call)(const char *, char *);
    std::size_t room;
};

class HostileZoneName : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        install_zone_script(kLoggingScript);
        forget();
    }
    void TearDown() override {
        if (!sandbox_failure().empty()) return;
        forget();
        unlink("/lib/zone/zone_api.sh");
    }
    static void forget() {
        unlink(kLog);
        unlink(kCanary);
    }
    static std::string one_call(const char *tag, const std::string &name, std::size_t room) {
        return std::string(tag) + "\n1\n" + name.substr(0, room) + "\n";
    }
};

TEST_F(HostileZoneName, ZoneQueriesPassTheCutNameLiterally) {
    const ZoneFunction functions[] = {{"ifaces", dnsq_get_effect_ifaces, 79},
                                      {"devices", dnsq_get_effect_devices, 76}};
    for (const ZoneFunction &f : functions) {
        for (const std::string &name : hostile_names(f.room)) {
            SCOPED_TRACE(testing::Message() << f.tag << " [" << name.substr(0, 100) << "]");
            forget();
            char field[16];
            EXPECT_EQ(f.call(name.c_str(), field), 0);
            EXPECT_EQ(read_file(kLog), one_call(f.tag, name, f.room));
            EXPECT_NE(access(kCanary, F_OK), 0) << "another command ran";
        }
    }
}

// The lookup hands its device to the script the same way; with no answer
// from the script it finds no section and yields no result. A device of 16
// or more characters can't be bound to, so the script is never asked about
// one: the lookup refuses it first.
TEST_F(HostileZoneName, LookupPassesTheDeviceLiterally) {
    install_nameserver_file("#Interface wan\nnameserver 127.0.0.1\n");
    constexpr std::size_t kDeviceRoom = 15;
    for (const std::string &name : hostile_names(kDeviceRoom)) {
        const std::string device = name.substr(0, kDeviceRoom);
        SCOPED_TRACE(testing::Message() << "[" << name.substr(0, 100) << "]");
        forget();
        EXPECT_EQ(dnsq_gethostbyname("host.test", device.c_str(), nullptr, 100), nullptr);
        EXPECT_EQ(read_file(kLog), one_call("ifaces", device, kDeviceRoom));
        EXPECT_NE(access(kCanary, F_OK), 0) << "another command ran";
        forget();
        EXPECT_EQ(dnsq_gethostbyname("host.test", name.c_str(), nullptr, 100), nullptr);
        EXPECT_EQ(read_file(kLog), std::nullopt) << "the script was asked about a device too long";
    }
    remove_nameserver_file();
}

}  // namespace
}  // namespace dnsq::test
