/* What the soak's lookups ask, and whether what they got can be right. The
 * lab's answers (see lab.sh): behind uplink N, for the uplink's device,
 *
 *   name                 primary 203.0.113.53    secondary 203.0.113.54
 *   www.example.test     198.51.100.N1           198.51.100.N2
 *   two.example.test     198.51.100.N1, .N3      198.51.100.N2
 *   fallback.example.test  no such name          198.51.100.N2
 *   v6only.example.test  no A record             198.51.100.N2
 *   nx-*.example.test    no such name            no such name
 *
 * and nothing listens at 203.0.113.55. Each worker asks names of its own
 * (www-T.example.test for worker T, and so on; soak_test.sh gives the
 * servers those records), so that what a fault proxy saw of a name in a
 * lookup's time was that lookup's. A reply cut short (TC set) may carry a
 * part of a set: that part is the server's answer too, when replies are
 * being cut. */
#ifndef SOAK_JUDGE_H
#define SOAK_JUDGE_H

#include <netdb.h>
#include <stddef.h>

#define SOAK_CLOSED_SERVER "203.0.113.55"

/* The faults in force outside the process, as bits. */
enum fault {
    kFaultDrop = 1 << 0,
    kFaultDup = 1 << 1,
    kFaultDelay = 1 << 2,
    kFaultLate = 1 << 3,
    kFaultReorder = 1 << 4,
    kFaultTruncate = 1 << 5,
    kFaultJunk = 1 << 6,
    kFaultRestart = 1 << 7,
    kFaultStray = 1 << 8,
};

/* Parses "drop,late,..." into fault bits; 0 for a name it doesn't know. */
int parse_faults(const char *list, unsigned *faults);

/* kPair: the non-blocking pair, with an explicit server and the caller's
 * own timer. kClosedServer: the closed address, blocking or by the pair.
 * kNonBlocking: the device's servers (dnsq_device_servers), then the
 * non-blocking lookup (dnsq_lookup_start and _step): the same servers and
 * outcomes as through the file. */
enum mode { kViaFile, kExplicit, kPair, kClosedServer, kNonBlocking, kModes };

/* The modes that read the file and ask its primary, then its secondary. */
int asks_file_servers(enum mode mode);

struct lookup {
    enum mode mode;
    int uplink;         /* 1 or 2 */
    int name;           /* index in the table above; 4 is a name that doesn't exist */
    int asks_secondary; /* kExplicit, kPair: the secondary's address is the server */
    int by_pair;        /* made through the pair */
    const char *name_text;
    const char *device;
    const char *server;
};

/* Draws one lookup from `roll`, its name written into `text` (worker
 * `thread`'s own; a name that doesn't exist made unique by `count` too, so
 * that no cache can answer it). */
void plan_lookup(struct lookup *l, unsigned roll, char *text, size_t text_size, unsigned thread,
                 unsigned long count);

/* Whether the primary of the lookup's uplink has an entry for its name
 * (an empty one counts): only then does a failure or an answer from the
 * secondary need a fault at the primary. */
int primary_has_entry(int name);

enum { kNameNx = 4 };

enum outcome { kAnswered, kFailed, kWrong };

struct verdict {
    enum mode mode;
    int nonexistent;
    enum outcome outcome;
    int by_secondary; /* kAnswered: the secondary's set (not the primary's) */
    int empty;        /* kAnswered: an entry without address */
    int partial;      /* kAnswered: a part of the set, from a reply cut short */
    int h_err, err, fits;
    int over_bound, under_bound, wrong_name;
    char detail[160]; /* kWrong, an unfit failure or a lookup over its bound */
};

/* Judges one lookup's result. `timed_out_steps`: the servers whose time
 * ran out, where the lookup's steps tell (0 where they don't). `closed`: the uplinks (bit 0 wan1,
 * bit 1 wan2) whose primary in the name-server file was the closed address for the whole lookup, or
 * -1 when the file changed meanwhile. */
void judge(const struct lookup *l, const struct hostent *entry, int h_err, int err, int closed,
           unsigned faults, long long ms, long long bound, long long timeout_ms,
           int timed_out_steps, struct verdict *v);

enum { kMaxCauses = 32, kMaxReports = 20 };

struct tally {
    unsigned long lookups, by_mode[kModes], nonexistent;
    unsigned long answered, from_primary, from_secondary, empty, partial;
    unsigned long failed, unfit, wrong, over_bound, under_bound;
    struct {
        int h_err, err, fits;
        unsigned long count;
    } causes[kMaxCauses];
    int cause_count;
    char reports[kMaxReports][192];
    int report_count;
};

void tally_add(struct tally *t, const struct verdict *v);

const char *h_errno_name(int h_err);
const char *errno_name(int err);

#endif
