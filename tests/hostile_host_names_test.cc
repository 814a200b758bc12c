// Host names at and past every limit, and of any bytes, through both lookup
// entry points against a scripted server in the sandbox. A name either goes
// out whole as the question (and comes back whole in h_name) or yields no
// result without any query at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dnsq.h"
#include "support/dns_builder.h"
#include "support/long_names.h"
#include "support/outcomes.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

using std::chrono::milliseconds;

// Every byte from 0x80 up, as labels of 32.
std::string high_bytes() {
    std::string name;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        if (b != 0x80 && b % 32 == 0) name += '.';
        name += static_cast<char>(b);
    }
    return name;
}

// The query sent back as it came, as an answer with one A record: whatever
// its question holds (a label of 64 or more letters, say) is repeated whole.
Bytes echo_with_one_address(const Bytes &query) {
    return ReplyBuilder()
        .id(query_id(query))
        .question_bytes(Bytes(query.begin() + 12, query.end()))
        .a("10.0.0.1")
        .build();
}

struct HostName {
    std::string id;
    std::string name;
    bool asked;  // a query goes out and its answer comes back
};

void PrintTo(const HostName &c, std::ostream *os) {
    *os << c.id;
}

std::vector<HostName> host_names() {
    return {
        {"empty", "", false},
        {"length_253", dotted_name(253), true},
        {"length_254", dotted_name(254), false},
        {"length_1024", dotted_name(1024), false},
        {"length_1025", dotted_name(1025), false},
        {"length_100000", dotted_name(100000), false},
        {"single_label_of_63", std::string(63, 'x'), true},
        {"single_label_of_64", std::string(64, 'x'), false},
        {"single_label_of_253", std::string(253, 'x'), false},
        {"bytes_from_0x80", high_bytes(), true},
        {"utf8",
         "b\xC3\xBC"
         "cher.example",
         true},
        {"control_and_shell_bytes", "\x01\x7F \t\"'`$;|&%s%n.example", true},
        {"only_dots", "...", false},
        {"lone_dot", ".", false},
        {"leading_dot", ".example", false},
    };
}

class HostileHostName : public ScriptedServerTest, public testing::WithParamInterface<HostName> {
  protected:
    void SetUpInSandbox() override { server_->always({echo_with_one_address}); }

    // What a lookup gave, and what the server saw of it.
    void check(hostent *entry, std::size_t queries_before) {
        const HostName &c = GetParam();
        const std::vector<Query> queries =
            server_->wait_for_queries(queries_before + (c.asked ? 1 : 0), milliseconds(500));
        if (!c.asked) {
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(queries.size(), queries_before) << "a refused name went out";
            hostent_free(entry);
            return;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->h_name), c.name);
        ASSERT_NE(entry->h_addr_list[0], nullptr);
        EXPECT_EQ(ipv4_text(reinterpret_cast<unsigned char *>(entry->h_addr_list[0])), "10.0.0.1");
        hostent_free(entry);
        ASSERT_EQ(queries.size(), queries_before + 1);
        // The question: the name's labels as they are, then A and IN.
        Bytes question;
        for (std::size_t start = 0; start <= c.name.size();) {
            const std::size_t dot = std::min(c.name.find('.', start), c.name.size());
            question.push_back(static_cast<unsigned char>(dot - start));
            question.insert(question.end(), c.name.begin() + static_cast<long>(start),
                            c.name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        question.insert(question.end(), {0, 0, 1, 0, 1});
        EXPECT_EQ(Bytes(queries.back().bytes.begin() + 12, queries.back().bytes.end()), question);
    }
};

TEST_P(HostileHostName, Transaction) {
    check(dnsq_get_hostent_by_name_with_timeout(GetParam().name.c_str(), server_->address(),
                                                kSecond, nullptr),
          0);
}

TEST_P(HostileHostName, Lookup) {
    check(dnsq_gethostbyname(GetParam().name.c_str(), nullptr, "127.0.0.1", 1000), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileHostName, testing::ValuesIn(host_names()),
                         [](const testing::TestParamInfo<HostName> &param) {
                             return param.param.id;
                         });

using HostileHostNameNull = ScriptedServerTest;

TEST_F(HostileHostNameNull, NoResultAndNothingAsked) {
    server_->always({answer({"10.0.0.1"})});
    EXPECT_EQ(dnsq_get_hostent_by_name_with_timeout(nullptr, server_->address(), kSecond, nullptr),
              nullptr);
    EXPECT_EQ(dnsq_gethostbyname(nullptr, nullptr, "127.0.0.1", 1000), nullptr);
    EXPECT_EQ(dnsq_gethostbyname(nullptr, "lo", nullptr, 1000), nullptr);
    EXPECT_TRUE(server_->wait_for_queries(1, milliseconds(200)).empty());
}

}  // namespace
}  // namespace dnsq::test
