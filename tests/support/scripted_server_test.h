// A test inside the sandbox with a scripted server on 127.0.0.1:53, silent
// until the test scripts it. Without the sandbox the test skips (fails under
// CI); a server that can't start fails it.
//
// SetUp and TearDown are the fixture's own. What a test sets up beyond the
// server goes in SetUpInSandbox, and what it undoes in TearDownInSandbox:
// neither runs where the sandbox could not be had, so nothing is ever
// written to the machine's own files.
//
// A parameterised test adds testing::WithParamInterface<Case> beside it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/scripted_server.h"

namespace dnsq::test {

class ScriptedServerTest : public testing::Test {
  protected:
    void SetUp() final;
    void TearDown() final;

    virtual void SetUpInSandbox() {}
    virtual void TearDownInSandbox() {}

    // Replaces the server with one made with `options` (another address, an
    // on_query hook). The old one goes first, so that the new one can have
    // its sockets.
    testing::AssertionResult restart_server(ScriptedServer::Options options);

    // Closes `fd`, which an on_query hook uses, only once the server has
    // stopped calling it. Returns `fd`.
    int close_after_server(int fd);

    std::unique_ptr<ScriptedServer> server_;

  private:
    std::vector<int> hook_fds_;
};

}  // namespace dnsq::test
