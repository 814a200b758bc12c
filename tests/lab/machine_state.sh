#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# What the lab tests could leave behind on the machine: network namespaces,
# mounts, and processes of the programs that a lab runs.
#
#   machine_state.sh save      record it (before the lab tests)
#   machine_state.sh compare   fail unless it is the same again (after them)
#
# Labs that other runs raise meanwhile (other build trees, the demo) are left
# out: only the labs listed in LAB_TMPDIR/labs.raised are these tests' own.
set -euo pipefail
# shellcheck source=lab.sh
source "$(dirname "$0")/lab.sh"
lab_require_root
saved=${LAB_TMPDIR:?}/machine_state.before
raised=$LAB_TMPDIR/labs.raised

# True when the line names a lab that is not one of ours.
foreign() {
    [[ $1 =~ dnsq-lab-[0-9]+ ]] && ! grep -qxF "${BASH_REMATCH[0]}" "$raised" 2>/dev/null
}

snapshot() {
    local line pid comm
    echo "== network namespaces"
    while read -r line; do foreign "$line" || echo "$line"; done < <(ip netns list)
    echo "== mounts"
    while read -r line; do foreign "$line" || echo "$line"; done </proc/self/mounts
    echo "== lab programs running, with their network namespace"
    for pid in /proc/[0-9]*; do
        comm=$(cat "$pid/comm" 2>/dev/null) || continue
        case $comm in
        dnsmasq | scripted_dns_se* | lab_lookup | lab_threads | dnsq)
            line="${pid#/proc/} $comm $(ip netns identify "${pid#/proc/}" 2>/dev/null)"
            foreign "$line" || echo "$line"
            ;;
        esac
    done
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
