/*
 * Draws test lookups, decides whether each result could be right, and adds up the verdicts.
 * plan_lookup turns one number into a lookup. After the lookup has run, judge gets from answer_of
 * what the servers it may have asked would say, holds the entry or error against that and the
 * faults in force, and fills a verdict, which tally_add counts. The planned lookup only points at
 * its name's text, so the caller's buffer must last until judge is done.
 */
#include "soak_judge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

static const char *const names[] = {"www", "two", "fallback", "v6only"};
enum { kNameWww, kNameTwo, kNameFallback, kNameV6only };

/* One server's answer: an address set (bits by the last octet less 10, so
 * that uplink 1's .11 to .13 and uplink 2's .21 to .23 each have a bit), an
 * entry without address, or no such name. */
enum answer_kind { kSet, kEmpty, kNoSuchName };
struct answer {
    enum answer_kind kind;
    unsigned set;
};

static struct answer answer_of(int uplink, int secondary, int name) {
    /* For uplink 1, n1 to n3 are bits 1 to 3 (.11 to .13); for uplink 2 they are bits 11 to 13.
       The two servers never share a bit, so judge can tell from a set who answered. */
    const unsigned n1 = 1u << (10 * uplink + 1 - 10), n2 = n1 << 1, n3 = n1 << 2;
    /* Tested before the server, since the secondary doesn't know this name either, while it has an
       address for every other one. */
    if (name == kNameNx) return (struct answer){kNoSuchName, 0};
    if (secondary) return (struct answer){kSet, n2};
    switch (name) {
        case kNameWww:
            return (struct answer){kSet, n1};
        case kNameTwo:
            return (struct answer){kSet, n1 | n3};
        case kNameFallback:
            return (struct answer){kNoSuchName, 0};
        default:
            return (struct answer){kEmpty, 0};
    }
}

int parse_faults(const char *list, unsigned *faults) {
    /* A word's position is its bit in enum fault, so the order must follow the enum: "drop,late"
       gives 1 | 8 = 9. */
    static const char *const kinds[] = {"drop",     "dup",  "delay",   "late", "reorder",
                                        "truncate", "junk", "restart", "stray"};
    *faults = 0;
    while (*list != '\0') {
        const size_t len = strcspn(list, ",");
        size_t k = 0;
        while (k < sizeof kinds / sizeof kinds[0] &&
               (strlen(kinds[k]) != len || strncmp(list, kinds[k], len) != 0))
            ++k;
        /* An unknown word ends the parse and leaves the bits found so far in *faults. An empty
           item, as in "drop,,late", counts as unknown; an empty list or a comma at the end is
           accepted. */
        if (k == sizeof kinds / sizeof kinds[0]) return 0;
        *faults |= 1u << k;
        list += len;
        if (*list == ',') ++list;
    }
    return 1;
}

void plan_lookup(struct lookup *l, unsigned roll, char *text, size_t text_size, unsigned thread,
                 unsigned long count) {
    static const int by_tenth[10] = {kNameWww,      kNameWww,    kNameWww, kNameTwo, kNameTwo,
                                     kNameFallback, kNameV6only, kNameNx,  kNameNx,  kNameNx};
    static const char *const devices[2] = {"wan1dev", "wan2dev"};
    /* Separate digits of the roll settle separate choices. For 5385: 85 gives kPair, the hundreds
       digit 3 gives kNameTwo, 5 % 2 gives uplink 2, and 5385 / 2000 = 2, being even, gives the
       primary. */
    const unsigned mode = roll % 100;
    memset(l, 0, sizeof *l);
    l->mode = mode < 50   ? kViaFile
              : mode < 65 ? kNonBlocking
              : mode < 80 ? kExplicit
              : mode < 95 ? kPair
                          : kClosedServer;
    l->name = by_tenth[(roll / 100) % 10];
    l->uplink = 1 + (int)((roll / 1000) % 2);
    l->asks_secondary = (int)((roll / 2000) % 2);
    l->by_pair = l->mode == kPair || (l->mode == kClosedServer && (roll / 4000) % 2);
    l->device = devices[l->uplink - 1];
    if (l->name == kNameNx)
        snprintf(text, text_size, "nx-%u-%lu.example.test", thread, count);
    else
        snprintf(text, text_size, "%s-%u.example.test", names[l->name], thread);
    l->name_text = text;
    if (l->mode == kExplicit || l->mode == kPair)
        l->server = l->asks_secondary ? "203.0.113.54" : "203.0.113.53";
    if (l->mode == kClosedServer) l->server = SOAK_CLOSED_SERVER;
}

/* v6only counts as an entry though it has no address. This must agree with answer_of, whose
   primary gives kNoSuchName for just these two names; judge_paths relies on it. */
int primary_has_entry(int name) {
    return name != kNameFallback && name != kNameNx;
}

int asks_file_servers(enum mode mode) {
    return mode == kViaFile || mode == kNonBlocking;
}

/* The failures that the faults outside the process can give: no reply in
 * time (a datagram lost, held past the timeout, or a server restarting),
 * and a reply marked truncated. */
static int fits_faults(int h_err, int err, unsigned faults) {
    if (h_err != TRY_AGAIN) return 0;
    /* Duplicated, delayed, reordered or junk datagrams excuse no failure: with only kFaultDup in
       force, a timeout is unfit. */
    if (err == ETIMEDOUT)
        return (faults & (kFaultDrop | kFaultLate | kFaultRestart | kFaultStray)) != 0;
    if (err == EMSGSIZE) return (faults & kFaultTruncate) != 0;
    return 0;
}

/* The entry's addresses as a set; 0 with `foreign` set when one is not of
 * the lab's, or appears twice. */
static unsigned entry_set(const struct hostent *entry, int *foreign, char *text, size_t size) {
    unsigned set = 0;
    size_t used = 0;
    *foreign = 0;
    text[0] = '\0';
    for (char **a = entry->h_addr_list; *a != NULL; ++a) {
        const unsigned char *b = (const unsigned char *)*a;
        char one[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, b, one, sizeof one);
        const int n = snprintf(text + used, size - used, "%s%s", used ? " " : "", one);
        if (n > 0 && (size_t)n < size - used) used += (size_t)n;
        const int octet = b[3];
        /* The octet is checked before the shift, as 10 to 41 are bits 0 to 31 of the set. A
           foreign address is left out of the set but stays in the text for the report. */
        if (b[0] != 198 || b[1] != 51 || b[2] != 100 || octet < 10 || octet > 41 ||
            (set & (1u << (octet - 10)))) {
            *foreign = 1;
            continue;
        }
        set |= 1u << (octet - 10);
    }
    return set;
}

enum match { kNoMatch, kWhole, kPart };

/* Whether the entry is the server's answer: whole, or a part of its set
 * (never none of it) when a reply cut short may have carried it. */
static enum match answer_match(struct answer a, const struct hostent *entry, unsigned set,
                               int foreign, unsigned faults) {
    if (entry == NULL || foreign) return kNoMatch;
    if (a.kind == kEmpty) return entry->h_addr_list[0] == NULL ? kWhole : kNoMatch;
    if (a.kind != kSet) return kNoMatch;
    if (set == a.set) return kWhole;
    /* For two at uplink 1 the full set is bits 1 and 3, 0xA. The address .11 alone (0x2) has no
       bit outside it and is a part; .11 with .12 (0x6) has one and is no match. */
    if ((faults & kFaultTruncate) && set != 0 && (set & ~a.set) == 0) return kPart;
    return kNoMatch;
}

void judge(const struct lookup *l, const struct hostent *entry, int h_err, int err, int closed,
           unsigned faults, long long ms, long long bound, long long timeout_ms,
           int timed_out_steps, struct verdict *v) {
    static const char *const mode_names[kModes] = {"through the file", "explicit server",
                                                   "the pair", "closed server",
                                                   "the non-blocking lookup"};
    memset(v, 0, sizeof *v);
    v->mode = l->mode;
    v->nonexistent = l->name == kNameNx;
    v->h_err = h_err;
    v->err = err;
    v->over_bound = ms > bound;
    /* The last server's wait ran out, or each that the steps name: at
     * least their timeouts went by (the clock is read in whole ms). */
    const int ran_out = timed_out_steps > 0 ? timed_out_steps : entry == NULL && err == ETIMEDOUT;
    v->under_bound = ms < ran_out * timeout_ms - 1;

    /* What each server the lookup may ask would say, and which of them may
     * have the last word. */
    struct answer primary = answer_of(l->uplink, 0, l->name);
    struct answer secondary = answer_of(l->uplink, 1, l->name);
    int primary_may_answer = 0, secondary_may_answer = 0;
    if (asks_file_servers(l->mode)) {
        /* With closed = 2, uplink 2 gets 1 here and uplink 1 gets 0. When the file changed
           meanwhile this is -1, which rules out neither server. */
        const int primary_closed = closed < 0 ? -1 : (closed >> (l->uplink - 1)) & 1;
        /* The secondary is asked only when the primary gives no entry. */
        primary_may_answer = primary.kind != kNoSuchName && primary_closed != 1;
        secondary_may_answer = 1;
    } else if (l->mode == kExplicit || l->mode == kPair) {
        if (l->asks_secondary) {
            secondary_may_answer = 1;
        } else {
            /* From here secondary stands for the one server asked, so the match and the
               HOST_NOT_FOUND test below serve both choices. For kClosedServer neither flag is set,
               so any entry is wrong. */
            secondary = primary;
            secondary_may_answer = 1;
        }
    }

    char got[96] = "no result";
    int foreign = 0;
    const unsigned set = entry != NULL ? entry_set(entry, &foreign, got, sizeof got) : 0;
    if (entry != NULL && got[0] == '\0') snprintf(got, sizeof got, "an entry without address");

    if (entry != NULL) {
        enum match m = kNoMatch;
        if (primary_may_answer) m = answer_match(primary, entry, set, foreign, faults);
        if (m == kNoMatch && secondary_may_answer) {
            m = answer_match(secondary, entry, set, foreign, faults);
            v->by_secondary = m != kNoMatch && (asks_file_servers(l->mode) || l->asks_secondary);
        }
        /* The name asked, as it was given: not the reply's, nor another's. */
        v->wrong_name = entry->h_name == NULL || strcmp(entry->h_name, l->name_text) != 0;
        if (v->wrong_name)
            snprintf(got, sizeof got, "h_name %.60s", entry->h_name ? entry->h_name : "(null)");
        v->outcome = m == kNoMatch || v->wrong_name ? kWrong : kAnswered;
        v->partial = m == kPart;
        v->empty = entry->h_addr_list[0] == NULL;
    } else {
        v->outcome = kFailed;
        /* The closed server must refuse, whatever the faults. HOST_NOT_FOUND fits only when the
           last server to ask has no such name: it does for fallback sent straight to the primary,
           but not through the file, where the secondary has an address. */
        if (l->mode == kClosedServer)
            v->fits = h_err == TRY_AGAIN && err == ECONNREFUSED;
        else if (secondary.kind == kNoSuchName && h_err == HOST_NOT_FOUND && err == 0)
            v->fits = 1;
        else
            v->fits = fits_faults(h_err, err, faults);
    }

    /* For a good verdict detail stays empty from the memset; tally_add reports only a detail that
       isn't empty. */
    if (v->outcome == kWrong || (v->outcome == kFailed && !v->fits) || v->over_bound ||
        v->under_bound)
        snprintf(v->detail, sizeof v->detail,
                 "%s via %s, %s%s (file closed %d): got %s, h_errno %s, errno %s, %lld ms (bound "
                 "%lld)",
                 l->name_text, l->device, mode_names[l->mode], l->by_pair ? " by the pair" : "",
                 closed, got, h_errno_name(h_err), errno_name(err), ms, bound);
}

/* The counts are only added to, so the tally must start zeroed. No lock is taken here: workers
   that share a tally need one around the call. */
void tally_add(struct tally *t, const struct verdict *v) {
    ++t->lookups;
    ++t->by_mode[v->mode];
    if (v->nonexistent) ++t->nonexistent;
    if (v->over_bound) ++t->over_bound;
    if (v->under_bound) ++t->under_bound;
    if (v->outcome == kAnswered) {
        ++t->answered;
        if (v->by_secondary)
            ++t->from_secondary;
        else
            ++t->from_primary;
        if (v->empty) ++t->empty;
        if (v->partial) ++t->partial;
    } else if (v->outcome == kWrong) {
        ++t->wrong;
    } else {
        ++t->failed;
        if (!v->fits) ++t->unfit;
        int i = 0;
        /* One pair of errors can take two rows, one fit and one unfit. When all kMaxCauses rows
           are taken, a new cause gets none, though failed and unfit still count it. */
        while (i < t->cause_count && (t->causes[i].h_err != v->h_err ||
                                      t->causes[i].err != v->err || t->causes[i].fits != v->fits))
            ++i;
        if (i == t->cause_count && i < kMaxCauses) {
            t->causes[i].h_err = v->h_err;
            t->causes[i].err = v->err;
            t->causes[i].fits = v->fits;
            ++t->cause_count;
        }
        if (i < kMaxCauses) ++t->causes[i].count;
    }
    /* Only the first kMaxReports are kept. The label is the first that applies, so an unfit
       failure that also went over its bound reads as slow. */
    if (v->detail[0] != '\0' && t->report_count < kMaxReports)
        snprintf(t->reports[t->report_count++], sizeof t->reports[0], "  %s%s",
                 v->outcome == kWrong ? "wrong: "
                 : v->over_bound      ? "slow: "
                 : v->under_bound     ? "timed out too soon: "
                                      : "unfit: ",
                 v->detail);
}

const char *h_errno_name(int h_err) {
    switch (h_err) {
        case 0:
            return "0";
        case HOST_NOT_FOUND:
            return "HOST_NOT_FOUND";
        case TRY_AGAIN:
            return "TRY_AGAIN";
        case NO_RECOVERY:
            return "NO_RECOVERY";
        case NO_DATA:
            return "NO_DATA";
        case -1:
            return "NETDB_INTERNAL";
        default:
            return "other";
    }
}

const char *errno_name(int err) {
    /* Holds the text for an unlisted errno, so that result is good only until the next such call;
       the callers here format it at once. */
    static char other[16];
    switch (err) {
        case 0:
            return "0";
        case ETIMEDOUT:
            return "ETIMEDOUT";
        case ECONNREFUSED:
            return "ECONNREFUSED";
        case EMSGSIZE:
            return "EMSGSIZE";
        case EHOSTUNREACH:
            return "EHOSTUNREACH";
        case ENOENT:
            return "ENOENT";
        case EACCES:
            return "EACCES";
        case ENODATA:
            return "ENODATA";
        case ENXIO:
            return "ENXIO";
        case EIO:
            return "EIO";
        case EINVAL:
            return "EINVAL";
        case ENOMEM:
            return "ENOMEM";
        case EINTR:
            return "EINTR";
        default:
            snprintf(other, sizeof other, "errno %d", err);
            return other;
    }
}
