/*
 * Gives C callers the answer walk over a raw packet buffer.
 */
#include "codec/answer_walk.h"
#include "dnsq.h"

extern "C" int get_all_ip_addr_from_response_pkt(const unsigned char *reply, int question_len,
                                                 hostent *entry) {
    if (reply == nullptr) return -1;
    // The buffer must hold DNSQ_PACKET_SIZE bytes, however short the reply: that size alone bounds
    // the reads.
    return dnsq::codec::walk_answers({reply, DNSQ_PACKET_SIZE}, question_len, entry);
}
