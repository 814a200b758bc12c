/*
 * Polls before it reads, so a missing query fails the test instead of blocking, then trims the
 * buffer to the length received.
 */
#include "support/receive_query.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>

#include "dnsq.h"

namespace dnsq::test {

void receive_query6(int s, int wait_ms, Bytes &query, sockaddr_in6 &from) {
    query.assign(DNSQ_PACKET_SIZE, 0);
    from = sockaddr_in6{};
    socklen_t len = sizeof from;
    pollfd asked{s, POLLIN, 0};
    ASSERT_EQ(poll(&asked, 1, wait_ms), 1);
    const ssize_t got =
        recvfrom(s, query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
    // Passing takes at least 13 bytes: a bare header fails.
    ASSERT_GT(got, 12);
    query.resize(static_cast<std::size_t>(got));
}

}  // namespace dnsq::test
