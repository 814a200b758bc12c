// The host entry: a struct hostent whose every block comes from malloc, so
// that C callers may release parts of it with free if they must.
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "hostent/hostent_internal.h"

namespace dnsq {

hostent *new_entry() noexcept {
    auto *entry = static_cast<hostent *>(malloc(sizeof(hostent)));
    if (entry == nullptr) return nullptr;
    memset(entry, 0, sizeof *entry);
    auto *list = static_cast<char **>(malloc(DNSQ_MAX_ADDRS * sizeof(char *)));
    if (list == nullptr) {
        release_entry(entry);
        return nullptr;
    }
    // Every slot, though a lookup fills only a few: a caller may read any
    // of them, and print_hostent visits them all.
    memset(list, 0, DNSQ_MAX_ADDRS * sizeof(char *));
    entry->h_addr_list = list;
    return entry;
}

void release_entry(hostent *entry) noexcept {
    if (entry == nullptr) return;
    free(entry->h_name);
    free(entry->h_aliases);  // the texts it may point to are not ours
    if (entry->h_addr_list != nullptr) {
        for (std::size_t i = 0; i < DNSQ_MAX_ADDRS && entry->h_addr_list[i] != nullptr; ++i)
            free(entry->h_addr_list[i]);
        free(entry->h_addr_list);
    }
    free(entry);
}

bool hostent_set_name(hostent *entry, const char *name, std::size_t length,
                      std::uint16_t qtype) noexcept {
    auto *block = static_cast<char *>(malloc(kNameBlockSize));
    if (block == nullptr) return false;
    // The name and its NUL; what the block holds past them is no part of
    // the entry (clearing it cost a thousand stores a lookup).
    memcpy(block, name, length + 1);
    entry->h_name = block;
    entry->h_addrtype = qtype == codec::kTypeAaaa ? AF_INET6 : AF_INET;
    entry->h_length = static_cast<int>(codec::address_size(qtype));
    return true;
}

AddressAppender::AddressAppender(hostent *entry) noexcept : list_(entry->h_addr_list) {
    while (next_ < DNSQ_MAX_ADDRS - 1 && list_[next_] != nullptr) ++next_;
}

bool AddressAppender::take(std::span<const unsigned char> address) noexcept {
    if (next_ >= DNSQ_MAX_ADDRS - 1) return true;
    auto *block = static_cast<char *>(malloc(address.size()));
    if (block == nullptr) return false;
    memcpy(block, address.data(), address.size());
    list_[next_++] = block;
    return true;
}

}  // namespace dnsq
