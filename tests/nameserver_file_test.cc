// The name-server file reader, driven over in-memory streams: which section
// is chosen and which of its lines yield servers, IPv4 alone (the 1.0
// reader) or of both families.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "config/nameserver_file.h"
#include "support/param_names.h"

namespace {

using dnsq::config::kMaxLineLength;
using dnsq::config::read_servers;

// unique_ptr calls its deleter only for a non-null pointer, so a stream that failed to open never
// reaches fclose, which must not be given null.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A read-only stream over `text` (kept alive by the caller).
FilePtr open_text(const std::string &text) {
    // fmemopen takes a non-const buffer, but mode "r" never writes to it, which is what makes the
    // const_cast allowed. The stream reads from the string's own storage, so the string has to be
    // declared before the FilePtr and outlive it. The length leaves out the terminating NUL: a
    // last line without a line feed really ends at its last character. An empty text asks for a
    // stream of size 0, and the callers assert that one was given.
    return FilePtr(fmemopen(const_cast<char *>(text.data()), text.size(), "r"));
}

// The result is in network byte order, as the reader's servers are. Pass valid literals only:
// inet_addr returns the same value for text it can't convert as for 255.255.255.255.
in_addr_t ip(const char *text) {
    return inet_addr(text);
}

std::string ip_text(in_addr_t addr) {
    in_addr a{addr};
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// wan1 lists three servers where a caller has room for two, and wan2 begins with an address that
// doesn't convert, so its second line has to come back as the primary.
const char kExample[] =
    "#Interface wan1\n"
    "nameserver 192.0.2.1\n"
    "nameserver 192.0.2.2\n"
    "nameserver 192.0.2.3\n"
    "#Interface wan2\n"
    "nameserver 300.1.2.3\n"
    "nameserver 198.51.100.7\n";

const std::string k15 = "abcdefghijklmno";
const std::string k20 = "abcdefghijklmnopqrst";

// One file text, the section asked for and what the reader must give. The same rows drive the IPv4
// reader directly and, through a loop, the reader of both families.
struct Case {
    const char *what;
    std::string text;
    const char *ifname;  // null: the first section
    int result;
    const char *primary;  // "0.0.0.0" for no server
    const char *secondary;
};

const Case kCases[] = {
    {"example, first section", kExample, nullptr, 0, "192.0.2.1", "192.0.2.2"},
    {"example, wan1 drops the third server", kExample, "wan1", 0, "192.0.2.1", "192.0.2.2"},
    {"example, last section skips unconvertible", kExample, "wan2", 0, "198.51.100.7", "0.0.0.0"},
    {"example, absent name", kExample, "wan3", -1, "0.0.0.0", "0.0.0.0"},
    {"example, other case", kExample, "WAN1", -1, "0.0.0.0", "0.0.0.0"},
    {"example, prefix of a section", kExample, "wan", -1, "0.0.0.0", "0.0.0.0"},
    {"example, section is a prefix", kExample, "wan10", -1, "0.0.0.0", "0.0.0.0"},
    {"example, empty name", kExample, "", -1, "0.0.0.0", "0.0.0.0"},
    {"empty file", "", nullptr, -1, "0.0.0.0", "0.0.0.0"},

    {"CRLF and tabs", "\t#Interface \t wan1\r\n  nameserver\t\t192.0.2.1 \r\n\r\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},
    {"last line without line feed", "#Interface wan1\nnameserver 192.0.2.1", "wan1", 0, "192.0.2.1",
     "0.0.0.0"},
    {"name on the last line without line feed", "#Interface wan0\n#Interface wan1", "wan1", 0,
     "0.0.0.0", "0.0.0.0"},

    // The address ends exactly at character 1024: cutting the line any
    // earlier would leave "192.0.2." and a stray "5".
    {"line of exactly 1024 characters",
     "#Interface wan1\nnameserver" + std::string(kMaxLineLength - 19, ' ') + "192.0.2.5\n", "wan1",
     0, "192.0.2.5", "0.0.0.0"},
    // What lies past character 1024 of a line is dropped up to its line
    // feed, never read as a line of its own: a long value can't start a
    // section or add a server.
    {"line of 1025+ characters, nameserver after the cut",
     "#Interface wan1\n" + std::string(kMaxLineLength, 'x') + "nameserver 192.0.2.7\n", "wan1", 0,
     "0.0.0.0", "0.0.0.0"},
    {"line of 1025+ characters, #Interface after the cut",
     "#Interface wan1\nnameserver 192.0.2.1\n" + std::string(kMaxLineLength, 'x') +
         "#Interface wan2\nnameserver 192.0.2.2\n",
     "wan2", -1, "0.0.0.0", "0.0.0.0"},
    {"line of 1025+ characters, the next line is read",
     "#Interface wan1\n" + std::string(kMaxLineLength, 'x') +
         "nameserver 192.0.2.7\nnameserver 192.0.2.8\n",
     "wan1", 0, "192.0.2.8", "0.0.0.0"},
    // A token that runs on across the cut is only a piece of itself, so a
    // line whose keyword or second token does is passed over whole.
    {"address reaching the line cut",
     "#Interface wan1\nnameserver" + std::string(kMaxLineLength - 20, ' ') +
         "192.0.2.100\nnameserver 192.0.2.8\n",
     "wan1", 0, "192.0.2.8", "0.0.0.0"},
    {"address then a long comment across the line cut",
     "#Interface wan1\nnameserver 192.0.2.1 #" + std::string(2000, 'c') + "\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},
    {"section name reaching the line cut opens no section",
     "#Interface" + std::string(kMaxLineLength - 14, ' ') + "wan22\nnameserver 192.0.2.9\n", "wan2",
     -1, "0.0.0.0", "0.0.0.0"},
    {"section name reaching the line cut closes no section",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface" + std::string(kMaxLineLength - 14, ' ') +
         "wan22\nnameserver 192.0.2.2\n",
     "wan1", 0, "192.0.2.1", "192.0.2.2"},
    {"section name after the line cut leaves an unnamed #Interface",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface" + std::string(kMaxLineLength - 10, ' ') +
         "wan2\nnameserver 192.0.2.2\n",
     "wan1", 0, "192.0.2.1", "0.0.0.0"},
    {"keyword reaching the line cut",
     "#Interface wan1\nnameserver 192.0.2.1\n" + std::string(kMaxLineLength - 10, ' ') +
         "#InterfaceX wan2\nnameserver 192.0.2.2\n",
     "wan1", 0, "192.0.2.1", "192.0.2.2"},
    {"very long comment line is passed over",
     "#Interface wan1\n#" + std::string(5000, 'y') + "\nnameserver 192.0.2.1\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},

    {"0.0.0.0 takes a slot",
     "#Interface wan1\nnameserver 0.0.0.0\nnameserver 192.0.2.9\nnameserver 192.0.2.10\n", "wan1",
     0, "0.0.0.0", "192.0.2.9"},
    {"255.255.255.255 and IPv6 are refused",
     "#Interface wan1\nnameserver 255.255.255.255\nnameserver 2001:db8::1\n"
     "nameserver 192.0.2.9\n",
     "wan1", 0, "192.0.2.9", "0.0.0.0"},
    {"nameserver without address", "#Interface wan1\nnameserver\nnameserver 192.0.2.1\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},

    {"chosen section without servers", "#Interface wan1\n#Interface wan2\nnameserver 192.0.2.1\n",
     "wan1", 0, "0.0.0.0", "0.0.0.0"},
    {"first section without servers", "#Interface wan1\n#Interface wan2\nnameserver 192.0.2.1\n",
     nullptr, 0, "0.0.0.0", "0.0.0.0"},
    {"servers before the first section never count",
     "nameserver 192.0.2.1\n#Interface wan1\n#Interface wan2\nnameserver 192.0.2.2\n", nullptr, 0,
     "0.0.0.0", "0.0.0.0"},
    {"servers but no named section, no name", "nameserver 192.0.2.1\n#Interface\n", nullptr, -1,
     "0.0.0.0", "0.0.0.0"},
    {"servers but no named section, a name", "nameserver 192.0.2.1\n#Interface\n", "wan1", -1,
     "0.0.0.0", "0.0.0.0"},

    {"unnamed #Interface before any section",
     "#Interface\nnameserver 192.0.2.1\n#Interface wan1\nnameserver 192.0.2.2\n", nullptr, 0,
     "192.0.2.2", "0.0.0.0"},
    {"unnamed #Interface ends the first section",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface\nnameserver 192.0.2.2\n", nullptr, 0,
     "192.0.2.1", "0.0.0.0"},
    {"unnamed #Interface ends the sought section",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface\nnameserver 192.0.2.2\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},
    {"servers after unnamed #Interface belong to no section",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface\nnameserver 192.0.2.2\n"
     "#Interface wan2\nnameserver 192.0.2.3\n",
     "wan2", 0, "192.0.2.3", "0.0.0.0"},
    {"unnamed #Interface after another section, then the end",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface\nnameserver 192.0.2.2\n", "wan2", -1,
     "0.0.0.0", "0.0.0.0"},
    {"unnamed #Interface as the last line", "#Interface wan1\nnameserver 192.0.2.1\n#Interface",
     "wan1", 0, "192.0.2.1", "0.0.0.0"},

    {"two sections of one name: the first",
     "#Interface wan1\nnameserver 192.0.2.1\n#Interface wan1\nnameserver 192.0.2.2\n", "wan1", 0,
     "192.0.2.1", "0.0.0.0"},

    {"15-character name",
     "#Interface " + k20 + "\nnameserver 192.0.2.1\n#Interface " + k15 + "\nnameserver 192.0.2.2\n",
     k15.c_str(), 0, "192.0.2.2", "0.0.0.0"},
    {"20-character name",
     "#Interface " + k15 + "\nnameserver 192.0.2.1\n#Interface " + k20 + "\nnameserver 192.0.2.2\n",
     k20.c_str(), 0, "192.0.2.2", "0.0.0.0"},
    {"20-character name asked by its 16-character prefix",
     "#Interface " + k20 + "\nnameserver 192.0.2.1\n", "abcdefghijklmnop", -1, "0.0.0.0",
     "0.0.0.0"},
    {"16-character name never taken for a longer one",
     "#Interface abcdefghijklmnop\nnameserver 192.0.2.1\n", k20.c_str(), -1, "0.0.0.0", "0.0.0.0"},

    {"keywords compare exactly",
     "#Interface wan1\nNameserver 192.0.2.1\nnameserver: 192.0.2.2\nNAMESERVER 192.0.2.3\n"
     "# nameserver 192.0.2.4\n;nameserver 192.0.2.5\nnameserver 192.0.2.6\n"
     "#interface wan2\n#Interface: wan2\n#INTERFACE wan2\nnameserver 192.0.2.7\n",
     "wan1", 0, "192.0.2.6", "192.0.2.7"},
    {"keyword look-alikes open no section", "#interface wan2\n#Interface: wan2\n", "wan2", -1,
     "0.0.0.0", "0.0.0.0"},
    {"token after the address, text joined to it",
     "#Interface wan1\nnameserver 192.0.2.1 # primary\nnameserver 192.0.2.2x\n"
     "nameserver 192.0.2.3\n",
     "wan1", 0, "192.0.2.1", "192.0.2.3"},
};

// A row's name in the test's, from what it says it is.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row> &param) {
    // googletest requires the names within a suite to be unique, and this one is made from `what`
    // alone, so no two rows of a table may carry the same text.
    return dnsq::test::param_name(param.param.what);
}

// Reads `text` with the IPv4 reader, servers set to a pattern first so that
// one left unwritten shows, and checks what it gives.
void expect_ipv4_read(const std::string &text, const char *ifname, int result, const char *primary,
                      const char *secondary) {
    FilePtr f = open_text(text);
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_NE(f, nullptr);
    in_addr_t got_primary = 0xdeadbeef;
    in_addr_t got_secondary = 0xdeadbeef;
    // The type of the two pointers picks the reader: in_addr_t for IPv4 alone, dnsq_addr for both
    // families.
    EXPECT_EQ(read_servers(f.get(), ifname, &got_primary, &got_secondary), result);
    // Compared as text, so that a failure prints dotted addresses and not integers in network byte
    // order.
    EXPECT_EQ(ip_text(got_primary), primary);
    EXPECT_EQ(ip_text(got_secondary), secondary);
}

class ReadServers : public testing::TestWithParam<Case> {};

TEST_P(ReadServers, ChoosesSectionAndServers) {
    const Case &c = GetParam();
    expect_ipv4_read(c.text, c.ifname, c.result, c.primary, c.secondary);
}

// Each row becomes a test of its own, named Files/ReadServers.ChoosesSectionAndServers/ and then
// the row's name, so one row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Files, ReadServers, testing::ValuesIn(kCases), row_name<Case>);

// A server of either family as text: "none" for all zero, IPv6 with its
// scope always ("%0" for none), so that a lost scope shows. A server that
// is not on port 53, or an address of another family, shows as such.
std::string addr_text(const dnsq_addr &addr) {
    // INET6_ADDRSTRLEN is the larger of the two limits, so one buffer serves both families.
    char buf[INET6_ADDRSTRLEN] = {};
    // The family sits at the same place in each member of the union, so it can be read through
    // `sa` before it is known which member holds the address.
    switch (addr.sa.sa_family) {
        case AF_UNSPEC: {
            // Byte by byte: "{}" need not zero the union past its first member.
            const auto *bytes = reinterpret_cast<const unsigned char *>(&addr);
            // Family 0 alone is not enough for "none": a port, an address or a scope left behind
            // in the remaining bytes gives "not zeroed", and the comparison fails.
            return std::all_of(bytes, bytes + sizeof addr, [](unsigned char b) { return b == 0; })
                       ? "none"
                       : "not zeroed";
        }
        case AF_INET:
            // The file names no port, so the reader has to fill in 53, in network byte order. A
            // port stored without htons shows here as a wrong number on a little-endian machine.
            if (ntohs(addr.sin.sin_port) != 53)
                return "port " + std::to_string(ntohs(addr.sin.sin_port));
            return inet_ntop(AF_INET, &addr.sin.sin_addr, buf, sizeof buf);
        case AF_INET6:
            if (ntohs(addr.sin6.sin6_port) != 53)
                return "port " + std::to_string(ntohs(addr.sin6.sin6_port));
            return std::string(inet_ntop(AF_INET6, &addr.sin6.sin6_addr, buf, sizeof buf)) + "%" +
                   std::to_string(addr.sin6.sin6_scope_id);
        // A server left unwritten by the reader lands here: with each byte set to 0xa5 its family
        // reads 0xa5a5, and the text is "family 42405".
        default:
            return "family " + std::to_string(addr.sa.sa_family);
    }
}

// Reads `text` with the reader of both families, servers set to a pattern
// first so that one left unwritten shows, and checks what it gives, as
// addr_text writes it.
void expect_read(const std::string &text, const char *ifname, int result,
                 const std::string &primary, const std::string &secondary) {
    // `text` belongs to the caller and outlives `f`, which is closed when this function returns.
    FilePtr f = open_text(text);
    ASSERT_NE(f, nullptr);
    dnsq_addr got_primary, got_secondary;
    // memset reaches every byte of the union, those past a short IPv4 address too, so that
    // addr_text can tell a server zeroed in full from one zeroed in part.
    std::memset(&got_primary, 0xa5, sizeof got_primary);
    std::memset(&got_secondary, 0xa5, sizeof got_secondary);
    EXPECT_EQ(read_servers(f.get(), ifname, &got_primary, &got_secondary), result);
    EXPECT_EQ(addr_text(got_primary), primary);
    EXPECT_EQ(addr_text(got_secondary), secondary);
}

// The reader of both families gives every row above what the IPv4 reader
// gives, but for the rows with an IPv6 line (each written with "::").
TEST(ReadServersBothFamilies, SameAsTheIpv4ReaderWithoutIpv6Lines) {
    // Counts the rows really compared, for the check after the loop.
    int compared = 0;
    for (const Case &c : kCases) {
        // Such a row has different answers by design: the IPv4 reader passes over "2001:db8::1",
        // while the other one gives it a place and shifts the servers after it.
        if (c.text.find("::") != std::string::npos) continue;
        // The rows share one test here, so the trace is what names the row that failed.
        SCOPED_TRACE(c.what);
        const auto v4 = [](const char *text) {
            return std::strcmp(text, "0.0.0.0") == 0 ? std::string("none") : std::string(text);
        };
        expect_read(c.text, c.ifname, c.result, v4(c.primary), v4(c.secondary));
        ++compared;
    }
    // The table has 45 rows and one of them holds an IPv6 line, which leaves 44.
    EXPECT_GT(compared, 40);  // the filter must not have emptied the table
}

// "%LO" in an expected server stands for the index of lo, the one device
// every network namespace has.
std::string with_lo_index(std::string text) {
    // The index is looked up when the test runs, not assumed: if lo has index 1, "fe80::1%LO"
    // becomes "fe80::1%1". Text without the mark comes back unchanged, so every expected server
    // can go through here.
    const std::size_t at = text.find("%LO");
    if (at != std::string::npos) text.replace(at, 3, "%" + std::to_string(if_nametoindex("lo")));
    return text;
}

// One text with two sets of expectations, as both readers are run over it. The result is shared:
// an IPv6 line never decides whether a section is found.
struct BothCase {
    const char *what;
    std::string text;
    const char *ifname;
    int result;
    const char *primary;  // as addr_text writes it
    const char *secondary;
    const char *ipv4_primary;  // what the IPv4 reader gives ("0.0.0.0": none)
    const char *ipv4_secondary;
};

// Ends with section wan6 open, so that a row only appends its lines. The wan1 section in front has
// a server of its own: a reader that took the wrong section would return 192.0.2.1.
const std::string kWan6 = "#Interface wan1\nnameserver 192.0.2.1\n#Interface wan6\n";
// A section to follow the chosen one. Its server, 2001:db8::77, is expected in no row, so it shows
// if reading runs on past the section's end.
const std::string kAfter = "#Interface wan7\nnameserver 2001:db8::77\n";

// Scopes are 32 bits wide: 4294967295 is the largest that fits and 4294967296 is refused. The
// 16-letter device name is one longer than Linux allows. In the cut rows "nameserver" is 10
// characters and "2001:db8::100" is 13: 1024 - 22 = 1002 spaces end the address at 1025, where the
// cut would leave "2001:db8::10", and 1024 - 23 end it at 1024, whole. "fe80::1%12" after 1024 -
// 19 spaces also ends at 1025, and its piece "fe80::1%1" would name another device.
const BothCase kBothCases[] = {
    {"IPv6 only", kWan6 + "nameserver 2001:db8::53\nnameserver 2001:db8::54\n" + kAfter, "wan6", 0,
     "2001:db8::53%0", "2001:db8::54%0", "0.0.0.0", "0.0.0.0"},
    {"dual stack, IPv6 first", kWan6 + "nameserver 2001:db8::53\nnameserver 192.0.2.53\n", "wan6",
     0, "2001:db8::53%0", "192.0.2.53", "192.0.2.53", "0.0.0.0"},
    {"dual stack, IPv4 first",
     kWan6 + "nameserver 192.0.2.53\nnameserver 2001:db8::53\nnameserver 192.0.2.54\n", "wan6", 0,
     "192.0.2.53", "2001:db8::53%0", "192.0.2.53", "192.0.2.54"},
    {"IPv6 in the first section", "#Interface wan6\nnameserver 2001:db8::1\n" + kAfter, nullptr, 0,
     "2001:db8::1%0", "none", "0.0.0.0", "0.0.0.0"},
    {"third server dropped",
     kWan6 + "nameserver 2001:db8::1\nnameserver 2001:db8::2\nnameserver 2001:db8::3\n", "wan6", 0,
     "2001:db8::1%0", "2001:db8::2%0", "0.0.0.0", "0.0.0.0"},
    {"IPv6 before the first section never counts",
     "nameserver 2001:db8::1\n#Interface wan6\nnameserver 2001:db8::2\n", nullptr, 0,
     "2001:db8::2%0", "none", "0.0.0.0", "0.0.0.0"},
    {"written in full, upper case, a dotted tail",
     kWan6 + "nameserver 2001:DB8:0:0:0:0:0:53\nnameserver 64:ff9b::192.0.2.1\n", "wan6", 0,
     "2001:db8::53%0", "64:ff9b::c000:201%0", "0.0.0.0", "0.0.0.0"},
    {"tabs and CRLF", kWan6 + "\tnameserver\t2001:db8::53\t\r\n", "wan6", 0, "2001:db8::53%0",
     "none", "0.0.0.0", "0.0.0.0"},

    {"link-local scope by device name", kWan6 + "nameserver fe80::1%lo\n", "wan6", 0, "fe80::1%LO",
     "none", "0.0.0.0", "0.0.0.0"},
    {"link-local scope by number", kWan6 + "nameserver fe80::1%3\nnameserver fe80::2%4294967295\n",
     "wan6", 0, "fe80::1%3", "fe80::2%4294967295", "0.0.0.0", "0.0.0.0"},
    {"link-local without scope keeps 0 for the lookup's device",
     kWan6 + "nameserver fe80::1\nnameserver fe80::2%0\n", "wan6", 0, "fe80::1%0", "fe80::2%0",
     "0.0.0.0", "0.0.0.0"},
    {"scope on a global address is kept", kWan6 + "nameserver 2001:db8::1%7\n", "wan6", 0,
     "2001:db8::1%7", "none", "0.0.0.0", "0.0.0.0"},
    {"device that doesn't exist takes no place",
     kWan6 + "nameserver fe80::1%nosuchdev0\nnameserver 2001:db8::2\n", "wan6", 0, "2001:db8::2%0",
     "none", "0.0.0.0", "0.0.0.0"},
    {"unusable scopes take no place",
     kWan6 + "nameserver fe80::1%\nnameserver fe80::1%4294967296\nnameserver fe80::1%lo%lo\n"
             "nameserver fe80::1%abcdefghijklmnop\nnameserver fe80::1%-1\nnameserver 2001:db8::2\n",
     "wan6", 0, "2001:db8::2%0", "none", "0.0.0.0", "0.0.0.0"},

    {"the longest text an address has, 45 characters",
     kWan6 + "nameserver 1234:5678:9abc:def0:1234:5678:255.255.255.255\n", "wan6", 0,
     "1234:5678:9abc:def0:1234:5678:ffff:ffff%0", "none", "0.0.0.0", "0.0.0.0"},
    {"v4-mapped takes no place",
     kWan6 + "nameserver ::ffff:192.0.2.1\nnameserver ::ffff:c000:202\nnameserver 192.0.2.3\n",
     "wan6", 0, "192.0.2.3", "none", "192.0.2.3", "0.0.0.0"},
    {":: takes its place, as 0.0.0.0 does",
     kWan6 + "nameserver ::\nnameserver 2001:db8::2\nnameserver 2001:db8::3\n", "wan6", 0, "none",
     "2001:db8::2%0", "0.0.0.0", "0.0.0.0"},
    {"text that converts to nothing takes no place",
     kWan6 + "nameserver 2001:db8::1::2\nnameserver 2001:db8:::1\nnameserver [2001:db8::1]\n"
             "nameserver 2001:db8::1/64\nnameserver 192.0.2.1%lo\nnameserver 192.0.2.1:53\n"
             "nameserver 2001:db8::1x\nnameserver 1:2:3:4:5:6:7:8:9\nnameserver 2001:db8::9\n",
     "wan6", 0, "2001:db8::9%0", "none", "0.0.0.0", "0.0.0.0"},

    // The line and section rules hold for IPv6 lines as they do for IPv4.
    {"IPv6 address reaching the line cut",
     kWan6 + "nameserver" + std::string(kMaxLineLength - 22, ' ') +
         "2001:db8::100\nnameserver 2001:db8::8\n",
     "wan6", 0, "2001:db8::8%0", "none", "0.0.0.0", "0.0.0.0"},
    {"IPv6 address ending at the line cut",
     kWan6 + "nameserver" + std::string(kMaxLineLength - 23, ' ') + "2001:db8::100\n", "wan6", 0,
     "2001:db8::100%0", "none", "0.0.0.0", "0.0.0.0"},
    {"scope reaching the line cut",
     kWan6 + "nameserver" + std::string(kMaxLineLength - 19, ' ') + "fe80::1%12\n", "wan6", 0,
     "none", "none", "0.0.0.0", "0.0.0.0"},
    {"#Interface closes the section",
     kWan6 + "nameserver 2001:db8::1\n#Interface\nnameserver 2001:db8::2\n", "wan6", 0,
     "2001:db8::1%0", "none", "0.0.0.0", "0.0.0.0"},
};

// Two tests use this suite, so each row runs once through either reader.
class ReadServersIpv6 : public testing::TestWithParam<BothCase> {};

TEST_P(ReadServersIpv6, BothFamiliesInFileOrder) {
    const BothCase &c = GetParam();
    // Both servers go through with_lo_index, so a row may use "%LO" in either place.
    expect_read(c.text, c.ifname, c.result, with_lo_index(c.primary), with_lo_index(c.secondary));
}

// The IPv4 reader, dnsq_get_server's, passes over every IPv6 line.
TEST_P(ReadServersIpv6, Ipv4ReaderPassesIpv6Over) {
    const BothCase &c = GetParam();
    // The IPv4 expectations need no index filled in, as they never carry a scope.
    expect_ipv4_read(c.text, c.ifname, c.result, c.ipv4_primary, c.ipv4_secondary);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadServersIpv6, testing::ValuesIn(kBothCases), row_name<BothCase>);

// A 64 KiB cut inside an IPv6 address leaves only a piece of it, which is
// passed over.
TEST(ReadServersIpv6Cut, AddressTornAtTheFileCut) {
    const std::string head = "#Interface wan6\nnameserver 2001:db8::1\n";
    // 902 characters with its line feed: below the line limit, so each filler is one whole comment
    // line and adds nothing to the section.
    const std::string filler = "#" + std::string(900, 'f') + "\n";
    std::string text = head;
    while (text.size() + filler.size() < dnsq::config::kMaxFileSize - 30) text += filler;
    const std::string line = "nameserver 2001:db8::1234\n";  // cut after "2001:db8::1"
    // The line starts 22 characters before the cut: 11 for "nameserver " and 11 for "2001:db8::1",
    // which leaves "234" and the line feed beyond it. The loop stops with the text between 31 and
    // 932 characters short of the limit, so the padding is 9 to 910 spaces: the subtraction can't
    // wrap around, and the padded line stays under 1024 characters, so that the file cut alone is
    // tested.
    text += std::string(dnsq::config::kMaxFileSize - 22 - text.size(), ' ') + line;
    // Checks the arithmetic above: the address must begin 11 characters before the cut, or the
    // test would pass without tearing anything.
    ASSERT_EQ(text.substr(dnsq::config::kMaxFileSize - 11, 14), "2001:db8::1234");
    FilePtr f = open_text(text);
    ASSERT_NE(f, nullptr);
    dnsq_addr primary, secondary;
    EXPECT_EQ(read_servers(f.get(), "wan6", &primary, &secondary), 0);
    EXPECT_EQ(addr_text(primary), "2001:db8::1%0");
    // The piece left by the cut is itself a valid address, the same as the primary's, so a reader
    // that accepted it would show "2001:db8::1%0" here.
    EXPECT_EQ(addr_text(secondary), "none");
}

// Nothing after the line that closes the chosen section is read.
TEST(ReadServersStop, StopsAtTheLineClosingTheSection) {
    // A std::string copy, because open_text keeps a pointer into its argument; a temporary made
    // from kExample would be gone before the read.
    const std::string text = kExample;
    FilePtr f = open_text(text);
    ASSERT_NE(f, nullptr);
    in_addr_t primary, secondary;
    ASSERT_EQ(read_servers(f.get(), "wan1", &primary, &secondary), 0);
    const std::string closing = "#Interface wan2\n";
    EXPECT_EQ(ftell(f.get()), static_cast<long>(text.find(closing) + closing.size()));
}

// A stream that hands out `text` and then fails, as a disk error would.
struct FailingSource {
    // The callback keeps its place in `pos` between calls, as one read may ask for less than the
    // whole text.
    std::string text;
    size_t pos = 0;
};

// The read function for fopencookie, where 0 means end of file and -1 an error.
ssize_t read_then_fail(void *cookie, char *buf, size_t size) {
    auto *src = static_cast<FailingSource *>(cookie);
    // Fails only once all the text has been handed out. Returning 0 here would be an ordinary end
    // of file, and the test would no longer exercise the error.
    if (src->pos == src->text.size()) {
        errno = EIO;
        return -1;
    }
    // Never more than the buffer holds or the text has left; at least one byte remains at this
    // point, so 0 is not returned by accident for a non-empty buffer.
    const size_t n = std::min(size, src->text.size() - src->pos);
    std::memcpy(buf, src->text.data() + src->pos, n);
    src->pos += n;
    return static_cast<ssize_t>(n);
}

TEST(ReadServersStop, ReadErrorCountsAsTheEnd) {
    FailingSource src{"#Interface wan1\nnameserver 192.0.2.1\n"};
    // The functions left null get the default behaviour; without a close function, fclose leaves
    // `src` alone.
    cookie_io_functions_t io{};
    io.read = read_then_fail;
    // The stream keeps a pointer to `src`, which is declared first and so is destroyed after the
    // stream is closed.
    FilePtr f(fopencookie(&src, "r", io));
    ASSERT_NE(f, nullptr);
    in_addr_t primary, secondary;
    // Still 0: the section and its server were read before the failure, and the error doesn't
    // discard them.
    EXPECT_EQ(read_servers(f.get(), "wan1", &primary, &secondary), 0);
    EXPECT_EQ(primary, ip("192.0.2.1"));
    // The second server must be written as zero even though reading ended in an error.
    EXPECT_EQ(secondary, 0u);
}

}  // namespace
