/*
 * Exposes the one-server transaction with C linkage; its timeout is in microseconds, unlike
 * dnsq_gethostbyname's milliseconds.
 */
#include "dnsq.h"
#include "lookup/transaction.h"

extern "C" hostent *dnsq_get_hostent_by_name_with_timeout(const char *name, in_addr_t server,
                                                          int32_t timeout_us, const char *device) {
    return dnsq::run_transaction(name, server, timeout_us, device);
}
