#!/usr/bin/env bash
# What the lab tests could leave behind on the machine: its network
# namespaces, its mount table and the processes of the programs the lab runs.
#
#   machine_state.sh save      record it (before the lab tests)
#   machine_state.sh compare   fail unless it is the same again (after them)
set -euo pipefail
saved=${LAB_TMPDIR:?}/machine_state.before

snapshot() {
    local comm pid
    echo "== network namespaces"
    ip netns list
    echo "== mounts"
    cat /proc/self/mounts
    echo "== lab programs running"
    for pid in /proc/[0-9]*; do
        comm=$(cat "$pid/comm" 2>/dev/null) || continue
        case $comm in
        dnsmasq | scripted_dns_se* | lab_lookup | lab_threads | dnsq) echo "${pid#/proc/} $comm" ;;
        esac
    done
}

case ${1:-} in
save)
    mkdir -p "$LAB_TMPDIR"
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
