// The host entry: a fresh entry, its release in every state a failing
// transaction may leave it in, and the printed address lines. The blocks
// still live after a release are counted by the interposed allocator
// (support/failing_allocator.h); where a sanitizer owns the allocator, its
// leak checker sees them instead.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "dnsq.h"
#include "support/failing_allocator.h"

namespace dnsq::test {
namespace {

char *address_block(const char *dotted) {
    auto *block = static_cast<char *>(malloc(4));
    inet_pton(AF_INET, dotted, block);
    return block;
}

std::string captured_stdout(const std::function<void()> &print) {
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    print();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) out += static_cast<char>(c);
    std::fclose(sink);
    return out;
}

TEST(HostentInit, FreshEntryIsEmptyWithAllSlotsNull) {
    FailingAllocations blocks(0);
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->h_name, nullptr);
    EXPECT_EQ(entry->h_aliases, nullptr);
    EXPECT_EQ(entry->h_addrtype, 0);
    EXPECT_EQ(entry->h_length, 0);
    ASSERT_NE(entry->h_addr_list, nullptr);
    for (std::size_t i = 0; i < DNSQ_MAX_ADDRS; ++i)
        ASSERT_EQ(entry->h_addr_list[i], nullptr) << "slot " << i;
    if (DNSQ_ALLOCATOR_INTERPOSED) {
        EXPECT_EQ(blocks.live(), 2u);  // the record and its list
    }
    hostent_free(entry);
    EXPECT_EQ(blocks.live(), 0u);
}

TEST(HostentFree, NullDoesNothing) {
    hostent_free(nullptr);
}

// The states in which a transaction may hand an entry to hostent_free.
struct PartialEntry {
    const char *id;
    bool name;
    std::size_t addresses;
    bool aliases;
    bool list;
};

class HostentRelease : public testing::TestWithParam<PartialEntry> {};

TEST_P(HostentRelease, ReleasesEveryBlockItHolds) {
    const PartialEntry &p = GetParam();
    FailingAllocations blocks(0);
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    if (p.name) {
        entry->h_name = static_cast<char *>(malloc(1025));
        std::strcpy(entry->h_name, "a.b");
        entry->h_addrtype = AF_INET;
        entry->h_length = 4;
    }
    for (std::size_t i = 0; i < p.addresses; ++i) entry->h_addr_list[i] = address_block("10.0.0.1");
    if (p.aliases) entry->h_aliases = static_cast<char **>(calloc(1, sizeof(char *)));
    if (!p.list) {
        free(entry->h_addr_list);
        entry->h_addr_list = nullptr;
    }
    hostent_free(entry);
    EXPECT_FALSE(blocks.overflowed());
    EXPECT_EQ(blocks.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    States, HostentRelease,
    testing::Values(PartialEntry{"empty", false, 0, false, true},
                    PartialEntry{"named", true, 0, false, true},
                    PartialEntry{"named_two_addresses", true, 2, false, true},
                    PartialEntry{"unnamed_three_addresses", false, 3, false, true},
                    PartialEntry{"every_slot_used", true, DNSQ_MAX_ADDRS, false, true},
                    PartialEntry{"with_aliases_block", true, 1, true, true},
                    PartialEntry{"no_list", true, 0, false, false}),
    [](const testing::TestParamInfo<PartialEntry> &param) { return std::string(param.param.id); });

TEST(PrintHostent, OneLinePerAddressInSlotOrder) {
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    entry->h_addr_list[0] = address_block("10.0.0.1");
    entry->h_addr_list[1] = address_block("255.255.255.255");
    entry->h_addr_list[2] = address_block("0.0.0.0");
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }),
              "10.0.0.1 \n255.255.255.255 \n0.0.0.0 \n");
    // Printing leaves the entry as it was: a second call prints the same.
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }),
              "10.0.0.1 \n255.255.255.255 \n0.0.0.0 \n");
    hostent_free(entry);
}

TEST(PrintHostent, GapsAreSkippedUpToTheLastSlot) {
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    const std::size_t slots[] = {0, 7, DNSQ_MAX_ADDRS - 1};
    entry->h_addr_list[slots[0]] = address_block("192.0.2.1");
    entry->h_addr_list[slots[1]] = address_block("192.0.2.2");
    entry->h_addr_list[slots[2]] = address_block("192.0.2.3");
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }),
              "192.0.2.1 \n192.0.2.2 \n192.0.2.3 \n");
    // hostent_free stops at the first null slot: the blocks past the gap are
    // the test's to release.
    for (std::size_t slot : {slots[1], slots[2]}) {
        free(entry->h_addr_list[slot]);
        entry->h_addr_list[slot] = nullptr;
    }
    hostent_free(entry);
}

// An entry of AF_INET6 prints its 16-byte addresses in IPv6 text, the
// longest forms included; any other type prints as IPv4, as always.
TEST(PrintHostent, Ipv6EntryInItsTextForm) {
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    entry->h_addrtype = AF_INET6;
    entry->h_length = 16;
    const char *texts[] = {"2001:db8::1", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff",
                           "::ffff:255.255.255.255", "::"};
    for (std::size_t i = 0; i < 4; ++i) {
        entry->h_addr_list[i] = static_cast<char *>(malloc(16));
        inet_pton(AF_INET6, texts[i], entry->h_addr_list[i]);
    }
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }),
              "2001:db8::1 \n2001:db8:ffff:ffff:ffff:ffff:ffff:ffff \n"
              "::ffff:255.255.255.255 \n:: \n");
    hostent_free(entry);
}

TEST(PrintHostent, NothingForNoAddressNoListOrNull) {
    hostent *entry = hostent_init();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }), "");
    char **list = entry->h_addr_list;
    entry->h_addr_list = nullptr;
    EXPECT_EQ(captured_stdout([&] { print_hostent(entry); }), "");
    entry->h_addr_list = list;
    hostent_free(entry);
    EXPECT_EQ(captured_stdout([] { print_hostent(nullptr); }), "");
}

}  // namespace
}  // namespace dnsq::test
