#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Many lookups at once through both uplinks: each gets its own uplink's
# answer, through the zone script and file or with an explicit server, and
# no zone script shell inherits another lookup's socket.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

rc=0
out=$(lab_router "$LAB_THREADS" --threads 32 --rounds 20 -s 203.0.113.53 -t 3000 \
    www.example.test wan1dev=198.51.100.11 wan2dev=198.51.100.21 2>&1) || rc=$?
if ((rc == 0)) && [[ $out != *inherited* ]]; then
    pass "32 threads, both uplinks at once: $out"
else
    fail "32 threads, both uplinks at once" "exit $rc: $out"
fi

lab_verdict
