// Test main for binaries whose tests need the sandbox: it is entered before
// GoogleTest (or anything else) can start a thread.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/sandbox.h"

int main(int argc, char **argv) {
    std::string err = dnsq::test::enter_sandbox();
    if (!err.empty()) std::fprintf(stderr, "note: no sandbox (%s)\n", err.c_str());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
