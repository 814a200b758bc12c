/*
 * Checks a finished run's lookups against what the servers' proxies logged, so that a failure, a
 * partial answer or an answer from a secondary must have its cause on that lookup's own path.
 * judge_paths loads every log into one shared array with read_events and sorts it, which seen_at
 * needs for its binary search. For each lookup it then gathers what the one or two servers did in
 * that time; failed_at and timed_out_at turn this into causes and a least duration. The mismatches
 * found decide the return value.
 */
#include "soak_paths.h"

#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "soak_judge.h"

/* The %47s in both sscanf formats is kNameSize less the terminator, so they must change together. */
enum { kNameSize = 48, kMaxPathReports = 20 };

/* What a proxy did, from its event log. */
enum event_kind { kQuery, kOk, kDropQuery, kNoReply, kDropReply, kLateReply, kStrayReply, kCut };
/* Same order as enum event_kind, for read_events takes the index found here as the kind.
   Everything from kDropQuery on counts as a fault, so a kind that is none must go before it. */
static const char *const event_names[] = {"query", "ok",   "drop-query", "noreply",
                                          "drop",  "late", "stray",      "truncate"};

struct event {
    char name[kNameSize];
    long long at_us, sent_us; /* the query's arrival; ok: when its reply went */
    unsigned char server, kind;
};

/* Filled by read_events, then sorted and freed by judge_paths. The array holds event_count entries
   and has room for event_room. */
static struct event *events;
static size_t event_count, event_room;

static int by_name_then_time(const void *a, const void *b) {
    const struct event *x = a, *y = b;
    const int c = strcmp(x->name, y->name);
    if (c != 0) return c;
    /* Compared, not subtracted: a difference of two long long times may not fit the int that qsort
       wants. */
    return x->at_us < y->at_us ? -1 : x->at_us > y->at_us;
}

static int read_events(const char *path, unsigned server, unsigned long *cuts,
                       unsigned long *faults) {
    FILE *f = fopen(path, "re");
    if (f == NULL) return 0;
    char kind[16], name[kNameSize];
    long long at, sent;
    char line[160];
    while (fgets(line, sizeof line, f) != NULL) {
        /* Reset for each line, since sscanf leaves it alone when the fourth field is absent, and
           the time of an earlier line would stay. */
        sent = 0;
        if (sscanf(line, "%15s %lld %47s %lld", kind, &at, name, &sent) < 3) continue;
        unsigned k = 0;
        while (k < sizeof event_names / sizeof event_names[0] && strcmp(kind, event_names[k]) != 0)
            ++k;
        if (k == sizeof event_names / sizeof event_names[0]) continue;
        if (event_count == event_room) {
            event_room = event_room ? 2 * event_room : 65536;
            struct event *more = realloc(events, event_room * sizeof *events);
            if (more == NULL) {
                fclose(f);
                return 0;
            }
            events = more;
        }
        struct event *e = &events[event_count++];
        snprintf(e->name, sizeof e->name, "%s", name);
        e->at_us = at;
        e->sent_us = sent;
        e->server = (unsigned char)server;
        e->kind = (unsigned char)k;
        if (k == kCut) ++*cuts;
        /* Servers are numbered in pairs, primary even and secondary odd. A cut reply at a primary
           adds to both counts. */
        if (k >= kDropQuery && server % 2 == 0) ++*faults; /* at a primary */
    }
    fclose(f);
    return 1;
}

/* The field order must match the sscanf in judge_paths, which skips a line that doesn't give all
   13 fields. A record that doesn't fit gives -1, so the caller can tell a shortened line from a
   whole one. */
int format_path_record(const struct path_record *r, char *line, size_t size) {
    const int n = snprintf(line, size, "%lld %lld %d %d %d %d %d %c %d %d %d %d %s\n", r->start_us,
                           r->end_us, r->mode, r->uplink, r->asks_secondary, r->name, r->closed,
                           r->outcome, r->by_secondary, r->partial, r->h_err, r->err, r->name_text);
    return n > 0 && (size_t)n < size ? n : -1;
}

/* What one server's proxy saw of a lookup. */
struct seen {
    /* Each is 0 or 1, and several can be set at once, as when one query was dropped and its repeat
       answered. */
    int asked, ok_in_time, ok_late, timeout_kind, cut;
};

static struct seen seen_at(const char *name, long long start, long long end, unsigned server,
                           long long in_time_until_us) {
    struct seen s = {0, 0, 0, 0, 0};
    struct event key;
    snprintf(key.name, sizeof key.name, "%s", name);
    /* The first event of the name at or after the start. */
    size_t lo = 0, hi = event_count;
    /* With the name's events at 100, 200 and 300 and a start of 150, this ends at the one at 200.
       When the name has none that late, it ends past its events and the scan below does nothing. */
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = strcmp(events[mid].name, key.name);
        if (c < 0 || (c == 0 && events[mid].at_us < start))
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < event_count && strcmp(events[i].name, name) == 0; ++i) {
        const struct event *e = &events[i];
        if (e->at_us > end) break;
        if (e->server != server) continue;
        switch (e->kind) {
            case kQuery:
                s.asked = 1;
                break;
            case kOk:
                if (e->sent_us <= in_time_until_us)
                    s.ok_in_time = 1;
                else
                    s.ok_late = 1;
                break;
            case kCut:
                s.cut = 1;
                break;
            default:
                s.timeout_kind = 1;
        }
    }
    return s;
}

/* The server's outcome may have been a failure, so that the next server
 * was asked: nothing whole reached the client in its wait, for a reason
 * the proxy gave, or a cut reply did (it decides when it comes before the
 * whole one that a duplicated query also got). */
static int failed_at(struct seen s) {
    /* A lost query whose repeat was answered in time is no failure, so timeout_kind alone doesn't
       suffice. */
    return s.asked && (s.cut || (!s.ok_in_time && (s.timeout_kind || s.ok_late)));
}

/* No reply at all reached the client: it waited the whole timeout. */
static int timed_out_at(struct seen s) {
    /* Stricter than failed_at: a reply counted as ok_late may still have ended the wait, so a full
       timeout can't be demanded for it. */
    return s.asked && s.timeout_kind && !s.cut && !s.ok_in_time && !s.ok_late;
}

int judge_paths(const char *records, const char *const paths[kPathServers], int timeout_ms) {
    unsigned long cuts = 0, primary_faults = 0;
    for (unsigned i = 0; i < kPathServers; ++i)
        if (!read_events(paths[i], i, &cuts, &primary_faults)) {
            fprintf(stderr, "soak_driver: cannot read %s\n", paths[i]);
            return 1;
        }
    qsort(events, event_count, sizeof *events, by_name_then_time);
    FILE *f = fopen(records, "re");
    if (f == NULL) {
        perror("soak_driver: the lookups' record");
        return 1;
    }
    unsigned long lookups = 0, judged = 0, failures = 0, unfit = 0, secondary_answers = 0,
                  secondary_unfit = 0, partial = 0, partial_unfit = 0, too_soon = 0,
                  closed_primaries = 0, timed_out_servers = 0;
    char reports[kMaxPathReports][200];
    int report_count = 0;
    char line[256];
    while (fgets(line, sizeof line, f) != NULL) {
        struct path_record r;
        char outcome, name[kNameSize];
        if (sscanf(line, "%lld %lld %d %d %d %d %d %c %d %d %d %d %47s", &r.start_us, &r.end_us,
                   &r.mode, &r.uplink, &r.asks_secondary, &r.name, &r.closed, &outcome,
                   &r.by_secondary, &r.partial, &r.h_err, &r.err, name) != 13)
            continue;
        ++lookups;
        if (r.mode == kClosedServer || outcome == 'w') continue; /* judged in the run */
        ++judged;
        /* Uplink 1 has servers 0 and 1, uplink 2 has 2 and 3, so the caller's paths must come in
           that order. */
        const unsigned base = (unsigned)(r.uplink - 1) * 2;
        const char *why = NULL;
        long long least = 0;
        if (asks_file_servers((enum mode)r.mode)) {
            const int closed = r.closed < 0 ? -1 : (r.closed >> (r.uplink - 1)) & 1;
            if (closed == 1) ++closed_primaries;
            /* A reply sent in the last 5 ms counts as late: with a timeout of 1000 ms it must
               leave within 995 ms of the start. Otherwise one still on its way at the deadline
               would make a real timeout look causeless. */
            const struct seen p =
                seen_at(name, r.start_us, r.end_us, base, r.start_us + timeout_ms * 1000LL - 5000);
            /* The secondary's wait began once the primary's had ended. */
            const int p_timed_out = timed_out_at(p);
            /* After a primary that timed out the limit moves one timeout on, in the same example
               from 995 ms to 1995 ms. */
            const struct seen s =
                seen_at(name, r.start_us, r.end_us, base + 1,
                        r.start_us + (long long)(1 + p_timed_out) * timeout_ms * 1000 - 5000);
            /* Four causes send a lookup on to the secondary: the primary has no such name, it was
               the closed address, the file changed and its proxy saw no query, or its outcome may
               have been a failure. */
            const int primary_gave_none = !primary_has_entry(r.name) || closed == 1 ||
                                          (closed < 0 && !p.asked) || failed_at(p);
            least = (long long)(p_timed_out + timed_out_at(s)) * timeout_ms * 1000;
            timed_out_servers += (unsigned long)(p_timed_out + timed_out_at(s));
            if (outcome == 'a' && r.by_secondary) {
                ++secondary_answers;
                if (!primary_gave_none) {
                    ++secondary_unfit;
                    why = "answered by the secondary, with nothing amiss at the primary";
                }
            }
            /* The cut must be at the server that answered; one at the other server explains
               nothing. */
            if (outcome == 'a' && r.partial && !(r.by_secondary ? s : p).cut) {
                ++partial_unfit;
                why = "a part of the set, with no cut reply on its path";
            }
            if (outcome == 'f') {
                ++failures;
                /* Through the file a failure can only end at the secondary, so that must have been
                   asked, and the primary must have given no entry before it. The error is then
                   held against the secondary alone. The first mismatch is the one reported. */
                if (!s.asked)
                    why = "failed without asking the secondary";
                else if (!primary_gave_none)
                    why = "failed, with nothing amiss at the primary";
                else if (r.err == ETIMEDOUT && !failed_at(s))
                    why = "timed out, with nothing amiss at the secondary";
                else if (r.err == EMSGSIZE && !s.cut)
                    why = "EMSGSIZE, with no cut reply from the secondary";
            }
        } else {
            const struct seen z =
                seen_at(name, r.start_us, r.end_us, base + (unsigned)r.asks_secondary,
                        r.start_us + timeout_ms * 1000LL - 5000);
            least = (long long)timed_out_at(z) * timeout_ms * 1000;
            timed_out_servers += (unsigned long)timed_out_at(z);
            if (outcome == 'a' && r.partial && !z.cut) {
                ++partial_unfit;
                why = "a part of the set, with no cut reply on its path";
            }
            if (outcome == 'f') {
                ++failures;
                if (r.err == ETIMEDOUT && !failed_at(z))
                    why = "timed out, with nothing amiss at its server";
                else if (r.err == EMSGSIZE && !z.cut)
                    why = "EMSGSIZE, with no cut reply from its server";
            }
        }
        if (outcome == 'a' && r.partial) ++partial;
        /* Every wait that no reply ended ran its whole timeout. */
        if (why == NULL && r.end_us - r.start_us < least) {
            ++too_soon;
            why = "over sooner than its servers' timeouts";
        }
        if (why != NULL) {
            if (outcome == 'f') ++unfit;
            if (report_count < kMaxPathReports)
                snprintf(
                    reports[report_count++], sizeof reports[0],
                    "  %s: %s, mode %d uplink %d, h_errno %s errno %s, %lld ms (at least %lld)",
                    why, name, r.mode, r.uplink, h_errno_name(r.h_err), errno_name(r.err),
                    (r.end_us - r.start_us) / 1000, least / 1000);
        }
    }
    fclose(f);
    /* Only the array goes; event_count is still read below. Neither is reset, so judge_paths can
       run just once in a process. */
    free(events);

    printf("paths: %lu lookups recorded, %lu judged against %zu proxy events\n", lookups, judged,
           event_count);
    printf("  failures %lu; servers that gave no reply at all %lu\n", failures, timed_out_servers);
    printf("  answers from a secondary %lu; faults at the primaries %lu, closed primaries %lu\n",
           secondary_answers, primary_faults, closed_primaries);
    printf("  a part of the set %lu; cut replies injected %lu\n", partial, cuts);
    for (int i = 0; i < report_count; ++i) puts(reports[i]);
    int failed = 0;
    /* With nothing recorded the other checks would all pass, so the first demands both lookups and
       events. Only ok decides a check; n is just printed. */
    const struct {
        int ok;
        const char *what;
        unsigned long n;
    } checks[] = {
        {lookups > 0 && event_count > 0, "lookups and proxy events to judge", lookups},
        {unfit == 0, "every failure fits a fault on its own path", unfit},
        {secondary_unfit == 0, "every answer from a secondary follows a fault at its primary",
         secondary_unfit},
        {partial_unfit == 0, "every part of a set follows a cut reply on its path", partial_unfit},
        {too_soon == 0,
         "each lookup lasted at least the timeout of every server that never replied", too_soon},
        {partial <= cuts, "parts of sets at most the cut replies injected", partial},
        {secondary_answers <= primary_faults + closed_primaries,
         "answers from secondaries at most the primaries' faults and closed primaries",
         secondary_answers},
    };
    for (size_t i = 0; i < sizeof checks / sizeof checks[0]; ++i) {
        printf("%s - %s: %lu\n", checks[i].ok ? "ok" : "FAIL", checks[i].what, checks[i].n);
        /* Counted without stopping, so that one run shows every check that fails. */
        failed += !checks[i].ok;
    }
    return failed == 0 ? 0 : 1;
}
