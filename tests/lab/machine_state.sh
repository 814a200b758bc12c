#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# What the lab tests could leave behind on the machine: network namespaces,
# mounts, and processes of the labs they raise.
#
#   machine_state.sh save      record it (before the lab tests)
#   machine_state.sh compare   fail unless it is the same again (after them)
#
# Only the labs listed in LAB_TMPDIR/labs.raised are these tests' own; what
# other runs do meanwhile (the labs of other build trees or of the demo, the
# sandbox tests' servers and commands, namespaces that other programs add)
# is left out. Of the mounts, those count that a lab makes: its namespaces'
# and the router's overlays. Not /run/netns itself: the labs of every run
# share it (lab.sh), and it comes and goes with the last of them, which may
# be another run's; lab_fresh_machine checks it, where no other run is.
set -euo pipefail
# shellcheck source=lab.sh
source "$(dirname "$0")/lab.sh"
lab_require_root
saved=${LAB_TMPDIR:?}/machine_state.before
raised=$LAB_TMPDIR/labs.raised

# True when the line names one of our labs.
ours() {
    [[ $1 =~ dnsq-lab-[0-9]+ ]] && grep -qxF "${BASH_REMATCH[0]}" "$raised" 2>/dev/null
}

snapshot() {
    local line what where rest env pid comm net
    echo "== network namespaces of our labs"
    while read -r line; do ours "$line" && echo "$line"; done < <(ip netns list)
    echo "== mounts that a lab makes"
    while read -r what where rest; do
        line="$what $where $rest"
        if ours "$line" || [[ $what == lab-router-* ]]; then
            echo "$line"
        fi
    done </proc/self/mounts
    # Those carry the mark that lab_up gives its script (DNSQ_LAB), inside
    # the lab's namespaces or outside them, once these are gone.
    echo "== processes of our labs, with their network namespace"
    [[ -s $raised ]] || return 0
    # shellcheck disable=SC2062 # the patterns come from -f, the rest are files
    while read -r env; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        # One that ended since grep saw it is left out (set -e: a failed
        # substitution in an assignment would end the snapshot there).
        comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
        net=$(readlink "/proc/$pid/ns/net" 2>/dev/null) || net=""
        echo "$pid $comm $net"
    done < <(grep -lszxF -f <(sed 's/^/DNSQ_LAB=/' "$raised") /proc/[0-9]*/environ)
}

case ${1:-} in
save)
    mkdir -p "$LAB_TMPDIR"
    : >"$raised"
    snapshot >"$saved"
    ;;
compare)
    if ! diff -u "$saved" <(snapshot); then
        echo "FAIL - the machine is not as it was before the lab tests (diff above)"
        exit 1
    fi
    echo "ok - namespaces, mounts and lab processes are as before the lab tests"
    ;;
*)
    echo "usage: machine_state.sh save|compare" >&2
    exit 2
    ;;
esac
