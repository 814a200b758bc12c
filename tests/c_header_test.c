/* The public header as a C99 program sees it, linked against the shared
 * library: it must compile alone, pedantically, and work. The exit status
 * is the number of the first check that failed. */
#include <dnsq.h>

static int check_entry(void) {
    struct hostent *entry = hostent_init();
    int i;
    if (entry == 0) return 0;
    if (entry->h_name != 0 || entry->h_aliases != 0 || entry->h_addrtype != 0 ||
        entry->h_length != 0 || entry->h_addr_list == 0)
        return 0;
    for (i = 0; i < DNSQ_MAX_ADDRS; ++i)
        if (entry->h_addr_list[i] != 0) return 0;
    hostent_free(entry);
    hostent_free(0);
    return 1;
}

static int check_question(void) {
    static const unsigned char expected[] = {0x01, 0x61, 0x01, 0x62, 0x00, 0x00, 0x01, 0x00, 0x01};
    unsigned char question[DNSQ_QUESTION_SIZE] = {0};
    int16_t len = construct_query_field("a.b", question);
    unsigned i;
    if (len != (int16_t)sizeof expected) return 0;
    for (i = 0; i < sizeof expected; ++i)
        if (question[i] != expected[i]) return 0;
    return construct_query_field("", question) == 0;
}

static int check_context(void) {
    dnsq_ctx *ctx = dnsq_init();
    unsigned i;
    if (ctx == 0 || sizeof ctx->packet != DNSQ_PACKET_SIZE) return 0;
    for (i = 0; i < sizeof ctx->packet; ++i)
        if (ctx->packet[i] != 0) return 0;
    if (ctx->local_port != 0) return 0;
    dnsq_free(ctx);
    dnsq_free(0);
    return 1;
}

int main(void) {
    if (!check_entry()) return 1;
    if (!check_question()) return 2;
    if (!check_context()) return 3;
    return 0;
}
