#include "support/scripted_server_test.h"

#include <utility>

#include "support/sandbox.h"

namespace dnsq::test {

void ScriptedServerTest::SetUp() {
    DNSQ_REQUIRE_SANDBOX();
    ASSERT_TRUE(restart_server({}));
}

testing::AssertionResult ScriptedServerTest::restart_server(ScriptedServer::Options options) {
    server_.reset();
    server_ = std::make_unique<ScriptedServer>(std::move(options));
    if (!server_->error().empty()) {
        return testing::AssertionFailure() << "scripted server: " << server_->error();
    }
    return testing::AssertionSuccess();
}

}  // namespace dnsq::test
