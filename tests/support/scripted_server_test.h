// A test inside the sandbox with a scripted server on 127.0.0.1:53, silent
// until the test scripts it. Without the sandbox the test skips (fails under
// CI); a server that can't start fails it.
//
// A fixture that sets up more calls this SetUp first and stops where it
// stopped, so nothing is written outside the sandbox:
//
//   void SetUp() override {
//       ASSERT_NO_FATAL_FAILURE(ScriptedServerTest::SetUp());
//       if (IsSkipped()) return;
//       server_->always({answer({"10.0.0.1"})});
//   }
//
// A parameterised test adds testing::WithParamInterface<Case> beside it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/scripted_server.h"

namespace dnsq::test {

class ScriptedServerTest : public testing::Test {
  protected:
    void SetUp() override;

    // Replaces the server with one made with `options` (another address, an
    // on_query hook). The old one goes first, so that the new one can have
    // its sockets.
    testing::AssertionResult restart_server(ScriptedServer::Options options);

    std::unique_ptr<ScriptedServer> server_;
};

}  // namespace dnsq::test
