// The public lookup: which servers it asks, in which order, and how long it
// waits, over scripted servers on 127.0.0.1 (primary) and 127.0.0.2
// (secondary) with a name-server file and a zone script of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>

#include "dnsq.h"
#include "lookup/timeout.h"
#include "support/dns_builder.h"
#include "support/entry.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The zone script appends each device name it is asked about to this file. A missing file
// therefore shows that the script never ran, and the contents show what it was asked. The script
// text below spells the path out again, so the two must change together.
constexpr const char *kZoneLog = "/tmp/zone.log";

// The zone script maps the one device of the sandbox, lo, to interface lan.
const char *const kZoneScript = R"(
zone_get_iface_bydev() {
    printf '%s\n' "$1" >> /tmp/zone.log
    case "$1" in
        lo) echo lan ;;
        *) ;;
    esac
}
)";

const char *const kServers =
    "#Interface first\n"
    "nameserver 127.0.0.2\n"
    "nameserver 127.0.0.1\n"
    "#Interface lan\n"
    "nameserver 127.0.0.1\n"
    "nameserver 127.0.0.2\n"
    "#Interface single\n"
    "nameserver 127.0.0.1\n";

class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This check comes before anything else because the steps after it write and delete files
        // under /tmp.
        DNSQ_REQUIRE_SANDBOX();
        install_zone_script(kZoneScript);
        install_nameserver_file(kServers);
        // A log left by an earlier test would break the checks that the script did not run.
        unlink(kZoneLog);
        primary_ = std::make_unique<ScriptedServer>(server_on("127.0.0.1"));
        secondary_ = std::make_unique<ScriptedServer>(server_on("127.0.0.2"));
        ASSERT_EQ(primary_->error(), "");
        ASSERT_EQ(secondary_->error(), "");
        // Each server answers with an address of its own, so the address in a result tells which
        // server it came from.
        primary_->always({answer({"192.0.2.1"})});
        secondary_->always({answer({"192.0.2.2"})});
    }

    Entry lookup(const char *device, const char *server, int timeout_ms = 1000) {
        return Entry(dnsq_gethostbyname("host.test", device, server, timeout_ms));
    }

    // Held by pointer so that the servers start in SetUp, after the sandbox check, and not when
    // the fixture is constructed.
    std::unique_ptr<ScriptedServer> primary_;
    std::unique_ptr<ScriptedServer> secondary_;
};

TEST_F(LookupTest, ExplicitServerAloneIsAsked) {
    remove_nameserver_file();  // never needed with a server
    Entry e = lookup(nullptr, "127.0.0.2");
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
    EXPECT_STREQ(e->h_name, "host.test");
    EXPECT_TRUE(primary_->queries().empty());
}

TEST_F(LookupTest, ExplicitServerWithDeviceSkipsZoneScript) {
    Entry e = lookup("lo", "127.0.0.1");
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(access(kZoneLog, F_OK), -1) << "the zone script ran";
}

TEST_F(LookupTest, ServerTextThatIsNoServer) {
    // 0.0.0.0 is refused before anything is sent; text that doesn't convert
    // becomes 255.255.255.255, where the kernel refuses to send.
    for (const char *text : {"0.0.0.0", "not-an-address", "300.1.1.1"}) {
        EXPECT_FALSE(lookup(nullptr, text)) << text;
    }
    EXPECT_TRUE(primary_->queries().empty());
    EXPECT_TRUE(secondary_->queries().empty());
}

TEST_F(LookupTest, DeviceWithoutServerUsesItsInterfaceSection) {
    Entry e = lookup("lo", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.1"});
    // The script appends, so a single line also shows that it ran just once for the lookup.
    EXPECT_EQ(read_file(kZoneLog), "lo\n");
    EXPECT_TRUE(secondary_->queries().empty());
}

TEST_F(LookupTest, NeitherDeviceNorServerUsesTheFirstSection) {
    Entry e = lookup(nullptr, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
    EXPECT_EQ(access(kZoneLog, F_OK), -1);
}

TEST_F(LookupTest, SilentPrimaryFallsBackAfterTheTimeout) {
    // With no reply scripted, the primary stays silent and only the timeout can move the lookup on
    // to the secondary.
    primary_->always({});
    const auto start = steady_clock::now();
    Entry e = lookup("lo", nullptr, 300);
    const auto took = steady_clock::now() - start;
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
    // Only the lower bound is checked, since an upper one would depend on how busy the machine is.
    EXPECT_GE(took, milliseconds(300));
    EXPECT_EQ(primary_->queries().size(), 1u);
}

TEST_F(LookupTest, NameErrorAtThePrimaryFallsBack) {
    // The low four bits of 0x8183 are response code 3, a name error. The primary does reply here,
    // yet the lookup still goes on to the secondary.
    primary_->always({answer({}, 0x8183)});
    Entry e = lookup("lo", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
}

TEST_F(LookupTest, PrimaryAnswerWithoutAddressEndsTheLookup) {
    // A reply that reports no error but holds no address counts as a result: the caller gets an
    // entry with an empty list, not null, and the secondary is left alone. Compare the name error
    // above, which does fall back.
    primary_->always({answer({})});
    Entry e = lookup("lo", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->h_addr_list[0], nullptr);
    EXPECT_TRUE(secondary_->queries().empty()) << "the secondary was asked";
}

TEST_F(LookupTest, SectionWithOneServer) {
    // The secondary is running but not listed in this file, so a failing primary leaves nobody
    // else to ask and the lookup yields null.
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\n");
    primary_->always({answer({}, 0x8182)});  // SERVFAIL
    EXPECT_FALSE(lookup("lo", nullptr));
    EXPECT_TRUE(secondary_->queries().empty());
}

// Two separate failures: first a file that lacks the device's section, where the servers of wan
// must not be used instead, then no file at all.
TEST_F(LookupTest, NoSectionForTheDevice) {
    install_nameserver_file("#Interface wan\nnameserver 127.0.0.1\n");
    EXPECT_FALSE(lookup("lo", nullptr));
    remove_nameserver_file();
    EXPECT_FALSE(lookup(nullptr, nullptr));
    EXPECT_TRUE(primary_->queries().empty());
}

TEST_F(LookupTest, DeviceTheZoneScriptDoesNotKnow) {
    // The empty interface name matches no section.
    EXPECT_FALSE(lookup("eth9", nullptr));
    EXPECT_EQ(read_file(kZoneLog), "eth9\n");
    EXPECT_TRUE(primary_->queries().empty());
}

TEST_F(LookupTest, NullNameAsksNobody) {
    // The device is one the script knows, so the missing log shows that the name is checked before
    // the device is resolved.
    EXPECT_EQ(dnsq_gethostbyname(nullptr, "lo", nullptr, 100), nullptr);
    EXPECT_EQ(access(kZoneLog, F_OK), -1);
    EXPECT_TRUE(primary_->queries().empty());
}

TEST_F(LookupTest, LongTimeoutsStillWait) {
    // 2,147,484 ms and more would wrap to a negative, non-waiting limit if
    // multiplied in 32 bits; they saturate instead.
    Step late;
    // The reply comes 200 ms late, so a lookup whose limit had wrapped to a negative value would
    // give up before it and return null. For example, 2,147,484 ms is 2,147,484,000 microseconds,
    // just above the 32-bit maximum of 2,147,483,647.
    late.respond = answer({"192.0.2.1"});
    late.delay = milliseconds(200);
    primary_->always(late);
    EXPECT_TRUE(lookup(nullptr, "127.0.0.1", 2147484));
    EXPECT_TRUE(lookup(nullptr, "127.0.0.1", INT_MAX));
    EXPECT_FALSE(lookup(nullptr, "127.0.0.1", -1)) << "a negative timeout does not wait";
}

// dnsq_lookup_device: the same configuration, read the same way, then the
// lookup with options.
dnsq_options device_options(const char *device) {
    dnsq_options o;
    // Options not set below stay zero. The device text is not copied, only pointed to, so it must
    // outlive the returned struct.
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.device = device;
    o.timeout_ms = 1000;
    return o;
}

TEST_F(LookupTest, LookupDeviceAsksItsInterfacesServers) {
    const dnsq_options o = device_options("lo");
    Entry e(dnsq_lookup_device("host.test", &o));
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.1"});
    EXPECT_EQ(read_file(kZoneLog), "lo\n");
    EXPECT_TRUE(secondary_->queries().empty());
}

TEST_F(LookupTest, LookupDeviceWithoutDeviceTakesTheFirstSection) {
    // A null device and an empty one must behave alike. The cast gives both list elements one
    // type, without which the loop would not compile.
    for (const char *device : {static_cast<const char *>(nullptr), ""}) {
        const dnsq_options o = device_options(device);
        Entry e(dnsq_lookup_device("host.test", &o));
        ASSERT_TRUE(e);
        EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
    }
    // Null options are accepted too and act as if no device were given.
    Entry e(dnsq_lookup_device("host.test", nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
    EXPECT_EQ(access(kZoneLog, F_OK), -1) << "the zone script ran";
}

TEST_F(LookupTest, LookupDeviceFailsOverLikeTheOldLookup) {
    primary_->always({answer({}, 0x8183)});  // NXDOMAIN
    const dnsq_options o = device_options("lo");
    Entry e(dnsq_lookup_device("host.test", &o));
    ASSERT_TRUE(e);
    EXPECT_EQ(addresses_of(*e), std::vector<std::string>{"192.0.2.2"});
}

TEST_F(LookupTest, LookupDeviceRefusesBeforeTheScriptRuns) {
    // Each case has just one thing wrong, so the refusal can be put down to it. The device is
    // valid throughout, and the script would have logged it had it been asked.
    dnsq_options bad_type = device_options("lo");
    bad_type.type = 2;
    const dnsq_options o = device_options("lo");
    struct Case {
        const char *what;
        const char *name;
        const dnsq_options *opts;
    };
    for (const Case &c : {Case{"null name", nullptr, &o}, Case{"empty label", "a..b", &o},
                          Case{"unknown type", "host.test", &bad_type}}) {
        // Cleared in each round so that EINVAL from the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(dnsq_lookup_device(c.name, c.opts), nullptr) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
        EXPECT_EQ(h_errno, NETDB_INTERNAL) << c.what;
    }
    EXPECT_EQ(access(kZoneLog, F_OK), -1) << "the zone script ran";
    EXPECT_TRUE(primary_->queries().empty());
}

TEST_F(LookupTest, LookupDeviceTheScriptKnowsNot) {
    const dnsq_options o = device_options("eth9");
    errno = 0;
    EXPECT_EQ(dnsq_lookup_device("host.test", &o), nullptr);
    // An unknown device has a cause of its own here, distinct from the EINVAL of bad arguments,
    // and the log confirms that the script was asked first.
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(read_file(kZoneLog), "eth9\n");
    EXPECT_TRUE(primary_->queries().empty());
}

TEST(TimeoutConversion, MillisecondsToMicroseconds) {
    struct Case {
        int ms;
        std::int32_t us;
    };
    // Zero stands for a default of ten seconds, while negative values stay negative. The rows on
    // either side of each limit pin where saturation starts: 2,147,483 ms still fits as
    // 2,147,483,000, one more millisecond would not and becomes INT32_MAX, and the negative side
    // mirrors this down to INT32_MIN.
    const Case cases[] = {
        {0, 10'000'000},
        {1, 1000},
        {1500, 1'500'000},
        {2'147'483, 2'147'483'000},
        {2'147'484, INT32_MAX},
        {INT_MAX, INT32_MAX},
        {-1, -1000},
        {-2'147'483, -2'147'483'000},
        {-2'147'484, INT32_MIN},
        {INT_MIN, INT32_MIN},
    };
    for (const Case &c : cases) EXPECT_EQ(timeout_micros(c.ms), c.us) << c.ms;
}

}  // namespace
}  // namespace dnsq::test
