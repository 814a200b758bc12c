// Threads cancelled while the library blocks: in the wait for a reply, in
// the zone script, in a whole lookup. Cancelled half-way, a call leaked its
// socket, or its pipe and a shell, and its heap blocks. Now a cancel waits
// for the call to end and acts at the caller's next cancellation point.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "dnsq.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"
#include "support/scripted_server_test.h"

namespace dnsq::test {
namespace {

// Heap bytes in use, where the C library tells; -1 elsewhere.
long long heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return static_cast<long long>(mallinfo2().uordblks);
#else
    return -1;
#endif
}

struct Blocking {
    const char *what;
    std::function<void(in_addr_t server)> call;  // releases what it gets
};

void *run_then_hit_a_cancellation_point(void *arg) {
    const auto &[blocking, server] = *static_cast<std::pair<const Blocking *, in_addr_t> *>(arg);
    blocking->call(server);
    pthread_testcancel();
    return nullptr;
}

class CancellationTest : public ScriptedServerTest {
  protected:
    void SetUpInSandbox() override {
        // Both the script and the server take 300 ms; the cancel comes at 100.
        install_zone_script("zone_get_iface_bydev() { sleep 0.3; echo lan; }\n");
        install_nameserver_file("#Interface lan\nnameserver 127.0.0.1\n");
        server_->always({answer({"10.0.0.1"}), std::chrono::milliseconds(300)});
    }
    void TearDownInSandbox() override { remove_nameserver_file(); }

    // Starts the call on a thread of its own, cancels it while it blocks,
    // and joins it: the thread ends cancelled, at its own cancellation point.
    void cancel_while_blocked(const Blocking &blocking) {
        std::pair<const Blocking *, in_addr_t> arg{&blocking, server_->address()};
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, run_then_hit_a_cancellation_point, &arg), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(pthread_cancel(thread), 0);
        void *result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED);
    }
};

TEST_F(CancellationTest, ACancelledCallLeavesNothingBehind) {
    const Blocking cases[] = {
        {"the wait for a reply",
         [](in_addr_t server) {
             hostent_free(dnsq_get_hostent_by_name_with_timeout("a.b", server, 2000000, nullptr));
         }},
        {"a lookup in the zone script",
         [](in_addr_t) { hostent_free(dnsq_gethostbyname("a.b", "lo", nullptr, 2000)); }},
        {"a zone query",
         [](in_addr_t) {
             char field[DNSQ_NAME_FIELD_SIZE];
             dnsq_get_effect_ifaces("lo", field);
         }},
    };
    for (const Blocking &c : cases) {
        SCOPED_TRACE(c.what);
        cancel_while_blocked(c);  // the first run settles what happens once per process
        const std::set<int> fds_before = open_fds();
        const long long heap_before = heap_in_use();
        for (int i = 0; i < 5; ++i) cancel_while_blocked(c);
        EXPECT_EQ(open_fds(), fds_before);
        // No shell left running, nor one that was never waited for.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        // A leak here is about 10 KB a call; the slack is for the thread
        // library's own bookkeeping.
        if (heap_before >= 0) {
            EXPECT_LT(heap_in_use() - heap_before, 8 * 1024);
        }
    }
}

// The pair blocks nowhere, but its connect, send and recv are cancellation
// points: a cancel pending when a thread called dnsq_query_send ended the
// thread inside it, and the socket it had opened was lost.
struct PairCall {
    dnsq_ctx ctx{};
    in_addr_t server = 0;
    int fd = -1;
    bool received = false;
};

void *send_and_receive_with_a_cancel_pending(void *arg) {
    auto &call = *static_cast<PairCall *>(arg);
    pthread_cancel(pthread_self());
    call.fd = dnsq_query_send(&call.ctx, "a.b", call.server, nullptr);
    hostent_free(dnsq_query_receive(&call.ctx, call.fd));
    call.received = true;
    pthread_testcancel();
    return nullptr;
}

TEST_F(CancellationTest, APendingCancelActsAfterThePairNotInsideIt) {
    server_->always({answer({"10.0.0.1"})});
    const std::set<int> fds_before = open_fds();
    PairCall call;
    call.server = server_->address();
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, send_and_receive_with_a_cancel_pending, &call), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_GE(call.fd, 0) << "the thread ended inside dnsq_query_send";
    EXPECT_TRUE(call.received) << "the thread ended inside dnsq_query_receive";
    if (call.fd >= 0) close(call.fd);
    EXPECT_EQ(open_fds(), fds_before);
}

// Each call that holds off cancellation gives the caller back its own
// state, not "enabled": a thread that had cancellation disabled must not
// find it enabled, nor one that had it enabled find it disabled.
TEST_F(CancellationTest, EachCallLeavesTheCallersCancelStateAsItWas) {
    install_zone_script("zone_get_iface_bydev() { echo lan; }\n");
    server_->always({answer({"10.0.0.1"})});
    const in_addr_t server = server_->address();
    const Blocking calls[] = {
        {"a transaction",
         [](in_addr_t to) {
             hostent_free(dnsq_get_hostent_by_name_with_timeout("a.b", to, 2000000, nullptr));
         }},
        {"a lookup",
         [](in_addr_t) { hostent_free(dnsq_gethostbyname("a.b", "lo", nullptr, 2000)); }},
        {"a zone query",
         [](in_addr_t) {
             char field[DNSQ_NAME_FIELD_SIZE];
             dnsq_get_effect_ifaces("lo", field);
         }},
        {"the name-server file",
         [](in_addr_t) {
             in_addr_t primary = 0, secondary = 0;
             dnsq_get_server(&primary, &secondary, "lan");
         }},
    };
    for (const int state : {PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_ENABLE}) {
        for (const Blocking &c : calls) {
            SCOPED_TRACE(testing::Message()
                         << c.what
                         << (state == PTHREAD_CANCEL_DISABLE ? ", disabled" : ", enabled"));
            int saved = 0;
            ASSERT_EQ(pthread_setcancelstate(state, &saved), 0);
            c.call(server);
            int after = -1;
            pthread_setcancelstate(saved, &after);
            EXPECT_EQ(after, state);
        }
    }
}

}  // namespace
}  // namespace dnsq::test
