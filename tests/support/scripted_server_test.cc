/*
 * Brings the server up before a test's own setup and takes it down before closing the descriptors
 * its hook uses.
 */
#include "support/scripted_server_test.h"

#include <unistd.h>

#include <utility>

#include "support/sandbox.h"

namespace dnsq::test {

void ScriptedServerTest::SetUp() {
    DNSQ_REQUIRE_SANDBOX();
    ASSERT_TRUE(restart_server({}));
    SetUpInSandbox();
}

// Runs even when SetUp stopped early, so TearDownInSandbox may follow a failed server start
// without SetUpInSandbox having run.
void ScriptedServerTest::TearDown() {
    server_.reset();
    for (const int fd : hook_fds_) ::close(fd);
    hook_fds_.clear();
    if (sandbox_failure().empty()) TearDownInSandbox();
}

testing::AssertionResult ScriptedServerTest::restart_server(ScriptedServer::Options options) {
    server_.reset();
    server_ = std::make_unique<ScriptedServer>(std::move(options));
    if (!server_->error().empty()) {
        return testing::AssertionFailure() << "scripted server: " << server_->error();
    }
    return testing::AssertionSuccess();
}

int ScriptedServerTest::close_after_server(int fd) {
    // A failed open (-1) is returned but not kept.
    if (fd >= 0) hook_fds_.push_back(fd);
    return fd;
}

}  // namespace dnsq::test
