// dnsq_get_servers and dnsq_device_servers over the real path, inside the
// sandbox's private /tmp, with a zone script of the test's own: the servers
// of both families, the scope a device gives, and the causes told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "dnsq.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace dnsq::test {
namespace {

constexpr char kPath[] = "/tmp/resolv.conf.auto";
constexpr char kZoneLog[] = "/tmp/zone.log";

// lo, the sandbox's one device, belongs to wan6; ghost0 and ghost1 are
// devices the script knows that don't exist; quiet gets no answer.
const char *const kZoneScript = R"(
zone_get_iface_bydev() {
    printf '%s\n' "$1" >> /tmp/zone.log
    case "$1" in
        lo) echo wan6 ;;
        ghost0) echo wan6 ;;
        ghost1) echo wan4 ;;
        nofile) echo wan9 ;;
        *) ;;
    esac
}
)";

const char *const kServers =
    "#Interface wan4\n"
    "nameserver 192.0.2.1\n"
    "nameserver 192.0.2.2\n"
    "#Interface wan6\n"
    "nameserver fe80::53\n"
    "nameserver 2001:db8::53\n"
    "#Interface scoped\n"
    "nameserver fe80::1%3\n"
    "nameserver fe80::2\n";

// As in nameserver_file_test: "none", IPv4, or IPv6 with its scope always;
// a port other than 53 shows.
std::string addr_text(const dnsq_addr &addr) {
    char buf[INET6_ADDRSTRLEN] = {};
    // Byte by byte: "{}" need not zero the union past its first member.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&addr);
    if (addr.sa.sa_family == AF_UNSPEC)
        return std::all_of(bytes, bytes + sizeof addr, [](unsigned char b) { return b == 0; })
                   ? "none"
                   : "not zeroed";
    if (addr.sa.sa_family == AF_INET)
        return ntohs(addr.sin.sin_port) != 53
                   ? "port"
                   : inet_ntop(AF_INET, &addr.sin.sin_addr, buf, sizeof buf);
    if (addr.sa.sa_family != AF_INET6 || ntohs(addr.sin6.sin6_port) != 53) return "bad";
    return std::string(inet_ntop(AF_INET6, &addr.sin6.sin6_addr, buf, sizeof buf)) + "%" +
           std::to_string(addr.sin6.sin6_scope_id);
}

std::string lo_scope() {
    // Appended, not "%" + string: GCC 12's -Wrestrict misreads that insert at -O3.
    std::string scope = "%";
    scope += std::to_string(if_nametoindex("lo"));
    return scope;
}

class GetServers : public testing::Test {
  protected:
    void SetUp() override {
        DNSQ_REQUIRE_SANDBOX();
        remove_nameserver_file();
        install_zone_script(kZoneScript);
        unlink(kZoneLog);
        scramble();
    }
    void TearDown() override {
        if (!sandbox_failure().empty()) return;  // never the machine's /tmp
        remove_nameserver_file();
        unlink(kZoneLog);
    }

    void scramble() {
        std::memset(&primary, 0xa5, sizeof primary);
        std::memset(&secondary, 0xa5, sizeof secondary);
    }
    // Each call starts with errno set, which a success must leave alone.
    int get(const char *ifname) {
        scramble();
        errno = EILSEQ;
        return dnsq_get_servers(&primary, &secondary, ifname);
    }
    int device(const char *name) {
        scramble();
        errno = EILSEQ;
        return dnsq_device_servers(name, &primary, &secondary);
    }
    std::string asked() { return read_file(kZoneLog).value_or(""); }

    dnsq_addr primary;
    dnsq_addr secondary;
};

TEST_F(GetServers, BothFamiliesBesideTheIpv4Reader) {
    install_nameserver_file(std::string(kServers) +
                            "#Interface dual\nnameserver 2001:db8::1\nnameserver 192.0.2.9\n"
                            "nameserver 192.0.2.10\n");
    EXPECT_EQ(get("wan6"), 0);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(addr_text(primary), "fe80::53%0");
    EXPECT_EQ(addr_text(secondary), "2001:db8::53%0");
    EXPECT_EQ(get("scoped"), 0);
    EXPECT_EQ(addr_text(primary), "fe80::1%3");
    EXPECT_EQ(addr_text(secondary), "fe80::2%0");
    EXPECT_EQ(get("dual"), 0);
    EXPECT_EQ(addr_text(primary), "2001:db8::1%0");
    EXPECT_EQ(addr_text(secondary), "192.0.2.9");
    EXPECT_EQ(get(nullptr), 0);
    EXPECT_EQ(addr_text(primary), "192.0.2.1");
    EXPECT_EQ(addr_text(secondary), "192.0.2.2");

    // dnsq_get_server is unchanged: IPv6 lines take no place there.
    in_addr_t p = 1, s = 1;
    EXPECT_EQ(dnsq_get_server(&p, &s, "dual"), 0);
    EXPECT_EQ(p, inet_addr("192.0.2.9"));
    EXPECT_EQ(s, inet_addr("192.0.2.10"));
    EXPECT_EQ(dnsq_get_server(&p, &s, "wan6"), 0);
    EXPECT_EQ(p, 0u);
    EXPECT_EQ(s, 0u);
}

// The causes are dnsq_get_server's, and both locations are zero after each.
TEST_F(GetServers, FailuresAsTheIpv4Reader) {
    struct Row {
        const char *what;
        std::string file;  // "" for none
        mode_t mode;
        const char *ifname;
        int err;
    };
    const Row rows[] = {
        {"no file", "", 0644, nullptr, ENOENT},
        {"no such section", kServers, 0644, "wan9", ENODATA},
        {"a file others may write", kServers, 0666, "wan6", EACCES},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        remove_nameserver_file();
        if (!row.file.empty()) {
            install_nameserver_file(row.file);
            ASSERT_EQ(chmod(kPath, row.mode), 0);
        }
        in_addr_t p = 1, s = 1;
        errno = 0;
        EXPECT_EQ(dnsq_get_server(&p, &s, row.ifname), -1);
        EXPECT_EQ(errno, row.err);
        EXPECT_EQ(get(row.ifname), -1);
        EXPECT_EQ(errno, row.err);
        EXPECT_EQ(addr_text(primary), "none");
        EXPECT_EQ(addr_text(secondary), "none");
    }
    install_nameserver_file(kServers);
    scramble();
    EXPECT_EQ(dnsq_get_servers(nullptr, &secondary, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(addr_text(secondary), "none");
    EXPECT_EQ(dnsq_get_servers(&primary, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(addr_text(primary), "none");
}

// The device's interface's servers; a link-local one without a scope gets
// the device's index, one with a scope keeps it.
TEST_F(GetServers, DeviceServersGiveTheDevicesScope) {
    install_nameserver_file(kServers);
    EXPECT_EQ(device("lo"), 0);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(addr_text(primary), "fe80::53" + lo_scope());
    EXPECT_EQ(addr_text(secondary), "2001:db8::53%0");
    EXPECT_EQ(asked(), "lo\n");

    install_zone_script("zone_get_iface_bydev() { echo scoped; }\n");
    EXPECT_EQ(device("lo"), 0);
    EXPECT_EQ(addr_text(primary), "fe80::1%3");
    EXPECT_EQ(addr_text(secondary), "fe80::2" + lo_scope());

    // Without a device, the first section, and no script is asked.
    install_zone_script(kZoneScript);
    unlink(kZoneLog);
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(device(none), 0);
        EXPECT_EQ(addr_text(primary), "192.0.2.1");
        EXPECT_EQ(addr_text(secondary), "192.0.2.2");
    }
    EXPECT_EQ(asked(), "");

    // A device that doesn't exist is asked of nobody while no server needs
    // its index.
    EXPECT_EQ(device("ghost1"), 0);
    EXPECT_EQ(addr_text(primary), "192.0.2.1");
}

TEST_F(GetServers, DeviceServersFailures) {
    install_nameserver_file(kServers);
    struct Row {
        const char *what;
        const char *device;
        int err;
        const char *asked;  // what the script was asked
    };
    const Row rows[] = {
        {"a device of 16 characters", "abcdefghijklmnop", EINVAL, ""},
        {"no interface for the device", "quiet", ENXIO, "quiet\n"},
        {"a section the file lacks", "nofile", ENODATA, "nofile\n"},
        {"a link-local server and no such device", "ghost0", ENODEV, "ghost0\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        unlink(kZoneLog);
        EXPECT_EQ(device(row.device), -1);
        EXPECT_EQ(errno, row.err);
        EXPECT_EQ(addr_text(primary), "none");
        EXPECT_EQ(addr_text(secondary), "none");
        EXPECT_EQ(asked(), row.asked);
    }

    remove_nameserver_file();
    EXPECT_EQ(device("lo"), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(mkdir("/tmp/resolv.conf.auto", 0755), 0);
    EXPECT_EQ(device("lo"), -1);
    EXPECT_EQ(errno, EACCES);

    scramble();
    EXPECT_EQ(dnsq_device_servers("lo", nullptr, &secondary), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(addr_text(secondary), "none");
    EXPECT_EQ(dnsq_device_servers("lo", &primary, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(addr_text(primary), "none");
}

TEST_F(GetServers, ClosesWhatItOpens) {
    const std::set<int> before = open_fds();
    install_nameserver_file(kServers);
    for (const char *name : {"lo", "ghost0", "quiet", static_cast<const char *>(nullptr)}) {
        device(name);
        get(name);
    }
    EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace dnsq::test
