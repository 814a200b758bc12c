// The check of a caller's dnsq_options and server address: what is refused
// before anything is opened, and what an accepted one becomes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <string.h>

#include <cerrno>
#include <cstddef>
#include <functional>

#include "dnsq.h"
#include "lookup/query_options.h"
#include "support/addresses.h"
#include "support/param_names.h"

namespace {

using dnsq::check_options;
using dnsq::check_server;
using dnsq::QueryOptions;
using dnsq::test::blank_options;
using dnsq::test::v4;
using dnsq::test::v6;

// A caller built against a later header: this version's options, then a
// member this library doesn't know.
struct LaterOptions {
    // Must stay the first member: the tests pass &later.known, and the check can reach the bytes
    // after it only because that address is also the start of the whole struct.
    dnsq_options known;
    std::uint64_t unknown;
};

// One row of the refusal table. `change` edits a call that is otherwise acceptable, in place, and
// may touch the options, the server or both; `err` is the errno value expected back.
struct Refusal {
    const char *what;
    std::function<void(dnsq_options &, dnsq_addr &)> change;
    int err;
};

class Refused : public testing::TestWithParam<Refusal> {};

// Each is refused by the option check or the server check, whichever
// finds it; nothing else about the call is wrong.
TEST_P(Refused, BeforeAnythingIsOpened) {
    dnsq_options o = blank_options();
    dnsq_addr server = v4("192.0.2.53");
    GetParam().change(o, server);
    QueryOptions checked;
    // The order matters: the server check takes the QueryOptions that the option check filled in.
    // It runs only after a 0, so an error from the first check isn't overwritten by the second's
    // result.
    int err = check_options(&o, checked);
    dnsq_addr to{};
    if (err == 0) err = check_server(&server, checked, to);
    EXPECT_EQ(err, GetParam().err);
}

const Refusal kRefusals[] = {
    {"size 0", [](dnsq_options &o, dnsq_addr &) { o.size = 0; }, EINVAL},
    {"size short of the first version",
     [](dnsq_options &o, dnsq_addr &) { o.size = DNSQ_OPTIONS_SIZE_1 - 1; }, EINVAL},
    {"type MX", [](dnsq_options &o, dnsq_addr &) { o.type = 15; }, EINVAL},
    {"type ANY", [](dnsq_options &o, dnsq_addr &) { o.type = 255; }, EINVAL},
    {"unknown flag", [](dnsq_options &o, dnsq_addr &) { o.flags = 0x2; }, EINVAL},
    {"top flag", [](dnsq_options &o, dnsq_addr &) { o.flags = DNSQ_FLAG_NO_EDNS | 0x80000000u; },
     EINVAL},
    {"device of 16 characters", [](dnsq_options &o, dnsq_addr &) { o.device = "abcdefghijklmnop"; },
     EINVAL},
    {"IPv6 source, IPv4 server", [](dnsq_options &o, dnsq_addr &) { o.source = v6("2001:db8::1"); },
     EINVAL},
    {"IPv4 source, IPv6 server",
     [](dnsq_options &o, dnsq_addr &s) {
         // Source and server are both replaced, since the default server is IPv4 and would match
         // this source.
         o.source = v4("192.0.2.1");
         s = v6("2001:db8::53");
     },
     EINVAL},
    {"source of another family",
     [](dnsq_options &o, dnsq_addr &) { o.source.sa.sa_family = AF_UNIX; }, EINVAL},
    {"source with a port", [](dnsq_options &o, dnsq_addr &) { o.source = v4("192.0.2.1", 5353); },
     EINVAL},
    {"IPv6 source with a port",
     [](dnsq_options &o, dnsq_addr &s) {
         // The second argument is the port. The server becomes IPv6 too, so that the families
         // agree and port 1 is the only thing left to refuse.
         o.source = v6("2001:db8::1", 1);
         s = v6("2001:db8::53");
     },
     EINVAL},
    {"v4-mapped server", [](dnsq_options &, dnsq_addr &s) { s = v6("::ffff:192.0.2.53"); }, EINVAL},
    {"v4-mapped source",
     [](dnsq_options &o, dnsq_addr &s) {
         o.source = v6("::ffff:192.0.2.1");
         s = v6("2001:db8::53");
     },
     EINVAL},
    {"link-local server, no scope, no device",
     [](dnsq_options &, dnsq_addr &s) { s = v6("fe80::1"); }, EINVAL},
    {"link-local server, no scope, device empty",
     [](dnsq_options &o, dnsq_addr &s) {
         // An empty device name counts as none, so it can't supply the scope that fe80::1 lacks.
         o.device = "";
         s = v6("fe80::1");
     },
     EINVAL},
    {"link-local source, no scope, no device",
     [](dnsq_options &o, dnsq_addr &s) {
         // Here the server carries scope 1, the third argument, so only the source is without one.
         o.source = v6("fe80::2");
         s = v6("fe80::1", 0, 1);
     },
     EINVAL},
    {"link-local server, no such device",
     [](dnsq_options &o, dnsq_addr &s) {
         // The name has ten characters, so it passes the length limit that the 16-character row
         // breaks. What fails is finding the interface, hence ENODEV and not EINVAL. The row
         // relies on the host having no interface of this name.
         o.device = "nosuchdev0";
         s = v6("fe80::1");
     },
     ENODEV},
    {"IPv4 server 0.0.0.0", [](dnsq_options &, dnsq_addr &s) { s = v4("0.0.0.0"); }, EINVAL},
    {"IPv6 server ::", [](dnsq_options &, dnsq_addr &s) { s = v6("::"); }, EINVAL},
    {"server of no family", [](dnsq_options &, dnsq_addr &s) { memset(&s, 0, sizeof s); }, EINVAL},
    {"server of another family", [](dnsq_options &, dnsq_addr &s) { s.sa.sa_family = AF_UNIX; },
     EINVAL},
};

INSTANTIATE_TEST_SUITE_P(Options, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &row) {
                             // The row's text becomes part of the test's name, and googletest
                             // requires those to be unique within a suite, so two rows must not
                             // reduce to the same name.
                             return dnsq::test::param_name(row.param.what);
                         });

TEST(OptionSize, BytesPastTheKnownMembersMustBeZero) {
    LaterOptions later;
    // Clears the padding as well as the members; a stray nonzero byte there could make the first
    // check below fail.
    memset(&later, 0, sizeof later);
    // The size covers `unknown` too, which is what brings its bytes into the check: all zero gives
    // 0, a single 1 gives EINVAL.
    later.known.size = sizeof later;
    QueryOptions checked;
    EXPECT_EQ(check_options(&later.known, checked), 0);
    later.unknown = 1;
    EXPECT_EQ(check_options(&later.known, checked), EINVAL);
    // Past the first version's last member, even inside this version's
    // tail padding (where a later member would go on 64-bit targets).
    later.unknown = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&later);
    // Offset DNSQ_OPTIONS_SIZE_1 is the first byte after the first version's members, as offsets
    // count from 0.
    bytes[DNSQ_OPTIONS_SIZE_1] = 1;
    EXPECT_EQ(check_options(&later.known, checked), EINVAL);
}

TEST(OptionSize, TheFirstVersionsSizeIsEnough) {
    dnsq_options o = blank_options();
    // The smallest size accepted: one byte less is a row in kRefusals. The AAAA type shows that
    // members within this size are still read.
    o.size = DNSQ_OPTIONS_SIZE_1;
    o.type = DNSQ_TYPE_AAAA;
    QueryOptions checked;
    ASSERT_EQ(check_options(&o, checked), 0);
    EXPECT_EQ(checked.qtype, DNSQ_TYPE_AAAA);
}

TEST(Options, NullAndAllZeroAreTheDefaultsWithEdns) {
    dnsq_options o = blank_options();
    // The casts give both elements one type; a bare nullptr beside &o would leave the list's type
    // undeducible.
    for (const dnsq_options *given :
         {static_cast<const dnsq_options *>(nullptr), static_cast<const dnsq_options *>(&o)}) {
        QueryOptions checked;
        // A leftover value, so that the 0 expected below proves the check writes the field and
        // doesn't just leave a default alone.
        checked.mark = 7;
        ASSERT_EQ(check_options(given, checked), 0);
        EXPECT_EQ(checked.qtype, DNSQ_TYPE_A);
        EXPECT_TRUE(checked.edns);
        EXPECT_EQ(checked.mark, 0u);
        EXPECT_EQ(checked.device, nullptr);
        EXPECT_EQ(checked.source.sa.sa_family, AF_UNSPEC);
    }
}

TEST(Options, AcceptedOnesAreCarriedOver) {
    dnsq_options o = blank_options();
    o.flags = DNSQ_FLAG_NO_EDNS;
    o.type = DNSQ_TYPE_A;
    o.mark = 0x200;
    o.timeout_ms = -1;
    o.device = "lo";
    // Link-local and without a scope: it is accepted only because the device "lo" supplies one,
    // checked below.
    o.source = v6("fe80::2");
    QueryOptions checked;
    ASSERT_EQ(check_options(&o, checked), 0);
    EXPECT_FALSE(checked.edns);
    EXPECT_EQ(checked.mark, 0x200u);
    EXPECT_EQ(checked.timeout_ms, -1);
    EXPECT_STREQ(checked.device, "lo");
    EXPECT_EQ(checked.source.sin6.sin6_scope_id, if_nametoindex("lo"));
    // An empty device is none.
    o.device = "";
    // The source has to go along with the device: fe80::2 with no scope and no device would be
    // refused. `checked` still holds "lo" from the first call, so the nullptr below shows that it
    // was overwritten.
    o.source = dnsq_addr{};
    ASSERT_EQ(check_options(&o, checked), 0);
    EXPECT_EQ(checked.device, nullptr);
}

TEST(Server, PortZeroIsDnsAndAScopeComesFromTheDevice) {
    QueryOptions checked;
    dnsq_addr to{};
    const dnsq_addr four = v4("192.0.2.53");
    ASSERT_EQ(check_server(&four, checked, to), 0);
    EXPECT_EQ(to.sin.sin_port, htons(53));
    const dnsq_addr other_port = v6("2001:db8::53", 5300);
    ASSERT_EQ(check_server(&other_port, checked, to), 0);
    EXPECT_EQ(to.sin6.sin6_port, htons(5300));

    const dnsq_addr link = v6("fe80::1");
    // Set directly, without the option check, because the server check takes the device from
    // `checked`. Without it this scopeless link-local address would be refused.
    checked.device = "lo";
    ASSERT_EQ(check_server(&link, checked, to), 0);
    EXPECT_EQ(to.sin6.sin6_scope_id, if_nametoindex("lo"));
    // A scope given is kept, whatever the device.
    const dnsq_addr scoped = v6("fe80::1", 0, 77);
    ASSERT_EQ(check_server(&scoped, checked, to), 0);
    // The device is still "lo" here, so a scope taken from it would show up as that interface's
    // index instead of 77.
    EXPECT_EQ(to.sin6.sin6_scope_id, 77u);
}

}  // namespace
