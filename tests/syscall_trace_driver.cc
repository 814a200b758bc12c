// Runs one transaction between two marker calls, for syscall_trace_test.sh to
// trace: write(-1, "dnsq-begin") and write(-1, "dnsq-end"), both failing with
// EBADF, bracket exactly the library's own system calls.
//   syscall_trace_driver [DEVICE]
// Exit status: 0 done, 1 the transaction failed, 77 no sandbox to run in.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dnsq.h"
#include "support/sandbox.h"
#include "support/scripted_server.h"

namespace {

void marker(const char *text) {
    if (write(-1, text, std::strlen(text)) >= 0) std::fprintf(stderr, "marker written?\n");
}

}  // namespace

int main(int argc, char **argv) {
    const char *device = argc > 1 ? argv[1] : nullptr;
    if (const std::string err = dnsq::test::enter_sandbox(); !err.empty()) {
        std::fprintf(stderr, "no sandbox: %s\n", err.c_str());
        return 77;
    }
    dnsq::test::ScriptedServer server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    server.always({dnsq::test::answer({"10.0.0.1"})});

    // A first run settles what happens once per process (heap growth, lazy
    // symbol binding), so that the traced run shows only the transaction.
    hostent_free(dnsq_get_hostent_by_name_with_timeout("a.b", server.address(), 2000000, device));

    marker("dnsq-begin");
    hostent *entry =
        dnsq_get_hostent_by_name_with_timeout("a.b", server.address(), 2000000, device);
    marker("dnsq-end");

    const bool ok = entry != nullptr && entry->h_addr_list[0] != nullptr;
    hostent_free(entry);
    return ok ? 0 : 1;
}
