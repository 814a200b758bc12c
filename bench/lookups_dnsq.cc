// This library's ways in: the transaction with a given server, the public
// lookup with a server text, the public lookup that finds the server through
// the device, the zone script and the name-server file, and the public
// lookup whose primary server (the file's first section) has its port
// closed, so that the secondary answers.
#include <arpa/inet.h>

#include "dnsq.h"
#include "lookup_case.h"

namespace dnsq::bench {
namespace {

constexpr const char *kDevice = "lo";

class TransactionLookup final : public LookupCase {
  public:
    bool lookup() noexcept override {
        hostent *entry =
            dnsq_get_hostent_by_name_with_timeout(kHostName, server_, kTimeoutMs * 1000, nullptr);
        const bool ok = holds_answer(entry);
        hostent_free(entry);
        return ok;
    }

  private:
    in_addr_t server_ = inet_addr(kServerText);
};

class PublicLookup final : public LookupCase {
  public:
    PublicLookup(const char *device, const char *server) : device_(device), server_(server) {}

    bool lookup() noexcept override {
        hostent *entry = dnsq_gethostbyname(kHostName, device_, server_, kTimeoutMs);
        const bool ok = holds_answer(entry);
        hostent_free(entry);
        return ok;
    }

  private:
    const char *device_;
    const char *server_;
};

}  // namespace

std::unique_ptr<LookupCase> make_dnsq_transaction() {
    return std::make_unique<TransactionLookup>();
}

std::unique_ptr<LookupCase> make_dnsq_with_server() {
    return std::make_unique<PublicLookup>(nullptr, kServerText);
}

std::unique_ptr<LookupCase> make_dnsq_with_device() {
    return std::make_unique<PublicLookup>(kDevice, nullptr);
}

std::unique_ptr<LookupCase> make_dnsq_primary_closed() {
    return std::make_unique<PublicLookup>(nullptr, nullptr);
}

}  // namespace dnsq::bench
