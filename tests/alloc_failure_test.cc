// Every allocation the library makes fails in turn: each time the call must
// report its failure (a null entry, -1) and leave no block behind. The
// allocator is interposed in this binary (support/failing_allocator.cc); under
// AddressSanitizer or ThreadSanitizer it can't be, and the tests skip there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/failing_allocator.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

constexpr std::size_t kMaxAllocations = 64;
const std::vector<std::string> kThreeAddresses = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};

#define DNSQ_REQUIRE_INTERPOSED_ALLOCATOR()                                 \
    do {                                                                    \
        if (!DNSQ_ALLOCATOR_INTERPOSED) {                                   \
            GTEST_SKIP() << "a sanitizer owns the allocator in this build"; \
        }                                                                   \
    } while (0)

enum class OnFailure { kReported, kMayRecover };

// What the last lookup released by `released` told, read straight after it.
struct Told {
    int h_error = 0;
    int sys_error = 0;
};
Told g_told;

// Runs `call` with its 1st, 2nd, ... allocation failing, until a run reaches
// no failure. `call` runs inside the scope, releases whatever it got there,
// and returns whether it reported a failure; it must allocate nothing itself.
// Returns how many allocations the call makes when none fails.
// `tells_enomem`: a failure reported must also say so in h_errno and errno
// (g_told).
std::size_t fail_each_allocation(const std::function<bool()> &call,
                                 OnFailure on_failure = OnFailure::kReported,
                                 bool tells_enomem = false) {
    for (std::size_t n = 1; n <= kMaxAllocations; ++n) {
        bool reported = false;
        bool injected = false;
        bool overflowed = false;
        std::size_t live = 0;
        std::size_t calls = 0;
        {
            FailingAllocations scope(n);
            reported = call();
            injected = scope.injected();
            overflowed = scope.overflowed();
            live = scope.live();
            calls = scope.calls();
        }
        SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
        EXPECT_FALSE(overflowed);
        EXPECT_EQ(live, 0u) << "blocks left behind";
        if (!injected) {
            EXPECT_FALSE(reported) << "failed with no allocation failing";
            return calls;
        }
        if (on_failure == OnFailure::kReported) {
            EXPECT_TRUE(reported);
        }
        if (reported && tells_enomem) {
            EXPECT_EQ(g_told.h_error, NETDB_INTERNAL);
            EXPECT_EQ(g_told.sys_error, ENOMEM);
        }
    }
    ADD_FAILURE() << "still failing after " << kMaxAllocations << " allocations";
    return 0;
}

// The call's entry is released inside the scope; true when there was none.
bool released(hostent *entry) {
    g_told = {h_errno, errno};
    hostent_free(entry);
    return entry == nullptr;
}

TEST(AllocationFailure, HostentInit) {
    DNSQ_REQUIRE_INTERPOSED_ALLOCATOR();
    // The record and its address list.
    EXPECT_EQ(fail_each_allocation([] { return released(hostent_init()); }), 2u);
}

// A reply to the query for a.b with three A records, in a cleared packet area.
std::vector<unsigned char> three_address_area() {
    std::vector<unsigned char> area = ReplyBuilder()
                                          .id(3)
                                          .question("a.b")
                                          .a(kThreeAddresses[0])
                                          .a(kThreeAddresses[1])
                                          .a(kThreeAddresses[2])
                                          .build();
    area.resize(DNSQ_PACKET_SIZE);
    return area;
}

TEST(AllocationFailure, WalkKeepsTheAddressesBeforeTheFailedOne) {
    DNSQ_REQUIRE_INTERPOSED_ALLOCATOR();
    const std::vector<unsigned char> area = three_address_area();
    constexpr int kQuestionLen = 9;  // a.b
    for (std::size_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(testing::Message() << "address " << failing << " failing");
        hostent *entry = hostent_init();
        ASSERT_NE(entry, nullptr);
        int result = 0;
        std::size_t live = 0;
        {
            FailingAllocations scope(failing);
            result = get_all_ip_addr_from_response_pkt(area.data(), kQuestionLen, entry);
            live = scope.live();
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(live, failing - 1);  // the blocks now held by the entry
        for (std::size_t slot = 0; slot + 1 < failing; ++slot)
            EXPECT_EQ(ipv4_text(reinterpret_cast<unsigned char *>(entry->h_addr_list[slot])),
                      kThreeAddresses[slot]);
        EXPECT_EQ(entry->h_addr_list[failing - 1], nullptr);
        {
            FailingAllocations scope(0);
            hostent_free(entry);
            live = scope.live();
        }
        EXPECT_EQ(live, 0u);
    }
}

// A scripted server on 127.0.0.1 answers every query with three addresses.
class AllocationFailureLookup : public ScriptedServerTest {
  protected:
    void SetUpInSandbox() override {
        DNSQ_REQUIRE_INTERPOSED_ALLOCATOR();
        server_->always({answer(kThreeAddresses)});
    }

    // Checks that a run without failure gets the three addresses.
    static bool three_addresses(const hostent *entry) {
        if (entry == nullptr) return false;
        for (std::size_t i = 0; i < 3; ++i)
            if (entry->h_addr_list[i] == nullptr) return false;
        return entry->h_addr_list[3] == nullptr;
    }
};

constexpr std::int32_t kTimeoutUs = 2'000'000;

TEST_F(AllocationFailureLookup, Transaction) {
    const in_addr_t server = server_->address();
    hostent *warm = dnsq_get_hostent_by_name_with_timeout("host.test", server, kTimeoutUs, nullptr);
    ASSERT_TRUE(three_addresses(warm));
    hostent_free(warm);
    // The entry, its list, the name block and one block for each of the
    // three addresses: nothing else (the context is on the stack).
    EXPECT_EQ(fail_each_allocation(
                  [server] {
                      return released(dnsq_get_hostent_by_name_with_timeout("host.test", server,
                                                                            kTimeoutUs, nullptr));
                  },
                  OnFailure::kReported, true),
              6u);
}

// What is refused is refused before anything is allocated, so that it is
// told as refused (EINVAL) even where memory has run out; a failure the
// server's side reports costs no block either.
TEST_F(AllocationFailureLookup, RefusedAndFailedQueriesAllocateNothing) {
    const in_addr_t server = server_->address();
    struct Row {
        const char *what;
        const char *name;
        const char *device;
        in_addr_t server;
        int h_error;
        int sys_error;
    };
    const Row rows[] = {
        {"device of 16 characters", "host.test", "abcdefghijklmnop", server, NETDB_INTERNAL,
         EINVAL},
        {"server 0", "host.test", nullptr, 0, NETDB_INTERNAL, EINVAL},
        {"empty label", "a..b", nullptr, server, NETDB_INTERNAL, EINVAL},
        {"closed port", "host.test", nullptr, inet_addr("127.0.0.3"), TRY_AGAIN, ECONNREFUSED},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::size_t calls = 0;
        {
            FailingAllocations scope(1);
            EXPECT_TRUE(released(
                dnsq_get_hostent_by_name_with_timeout(r.name, r.server, kTimeoutUs, r.device)));
            calls = scope.calls();
        }
        EXPECT_EQ(calls, 0u);
        EXPECT_EQ(g_told.h_error, r.h_error);
        EXPECT_EQ(g_told.sys_error, r.sys_error);
    }
}

TEST_F(AllocationFailureLookup, LookupWithExplicitServer) {
    hostent *warm = dnsq_gethostbyname("host.test", nullptr, "127.0.0.1", 2000);
    ASSERT_TRUE(three_addresses(warm));
    hostent_free(warm);
    EXPECT_EQ(
        fail_each_allocation(
            [] { return released(dnsq_gethostbyname("host.test", nullptr, "127.0.0.1", 2000)); },
            OnFailure::kReported, true),
        6u);
}

// Through the zone script and the name-server file, the C library's pipe and
// stream allocations fail too. Some of those it survives on its own (an
// unbuffered stream), so a lookup may still succeed; it must never leak.
TEST_F(AllocationFailureLookup, LookupThroughDeviceAndConfiguration) {
    install_zone_script("zone_get_iface_bydev() { echo lan; }\n");
    install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\n");
    hostent *warm = dnsq_gethostbyname("host.test", "lo", nullptr, 2000);
    ASSERT_TRUE(three_addresses(warm));
    hostent_free(warm);
    EXPECT_GT(fail_each_allocation(
                  [] { return released(dnsq_gethostbyname("host.test", "lo", nullptr, 2000)); },
                  OnFailure::kMayRecover, true),
              7u);
}

}  // namespace
}  // namespace dnsq::test
