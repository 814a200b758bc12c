/* What a lookup of the soak waited for the CPU, measured for that lookup
 * rather than sampled beside it: the run queue time of the lookup's own
 * thread (the scheduler's own count, where the kernel keeps one), and what
 * the zone shells that reported during the lookup took beyond the quickest
 * shell (its own among them). */
#ifndef SOAK_WAITS_H
#define SOAK_WAITS_H

/* Where each zone shell appends "AGE_CS SLEPT" as it ends (soak_test.sh
 * writes that into the stand-in zone script): its age in hundredths of a
 * second, and "slept" when it slept for a slow period. */
extern const char kShellReports[];

/* Empties the shells' reports; 0 when it can't. */
int shell_reports_reset(void);

/* How far the shells' reports go now: where a lookup's own begin. */
long shell_reports_end(void);

/* The most a shell that reported from `since` on took beyond the quickest
 * shell so far, in ms, a slow period's sleep of `zone_ms` left out. */
int shell_excess_since(long since, int zone_ms);

/* The time this thread has waited on a run queue, in µs; -1 where the
 * kernel doesn't count it (no /proc/thread-self/schedstat, or zeros there:
 * no scheduler statistics built in). */
long long thread_run_delay_us(void);

/* Whether the kernel counts it: asked once, by the main thread, which has
 * run by then. */
int run_delay_counted(void);

#endif
