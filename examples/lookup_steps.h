/* The servers a non-blocking lookup asked and what each gave, from the
 * steps its state keeps: "NAME: primary: no such name (NXDOMAIN);
 * secondary: answered" on standard error. */
#ifndef LOOKUP_STEPS_H
#define LOOKUP_STEPS_H

#include <dnsq.h>
#include <stdio.h>

#include "outcome_text.h"

static inline void print_steps(const char *name, const dnsq_lookup_state *lk) {
    char text[160];
    fprintf(stderr, "%s:", name);
    for (int i = 0; i < lk->nsteps && i < DNSQ_MAX_STEPS; ++i) {
        const dnsq_step *s = &lk->steps[i];
        fprintf(stderr, "%s %s%s: %s", i > 0 ? ";" : "", s->server == 0 ? "primary" : "secondary",
                s->edns ? "" : " (no EDNS)",
                outcome_text(s->h_error, s->sys_error, text, sizeof text));
    }
    fputc('\n', stderr);
}

#endif
