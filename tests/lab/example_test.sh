#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The event-loop example (examples/event_loop_lookup.c), built like any
# program against the installed header and library, run on the router: its
# servers from the zone script and the name-server file, the primary, then
# the secondary after a name error, a closed port or its own timer.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

# example WHAT WANT_STATUS WANT_ADDRESSES MIN_MS MAX_MS ARGUMENT...
example() {
    local what=$1 want_rc=$2 want=$3 min=$4 max=$5 out rc=0 start ms got
    shift 5
    start=$(_lab_now_ms)
    out=$(lab_router "$LAB_EXAMPLE" "$@" 2>/dev/null) || rc=$?
    ms=$(($(_lab_now_ms) - start))
    got=$(_lab_sorted "$(tr -s ' \n' '  ' <<<"$out")")
    if ((rc != want_rc)) || [[ $got != "$(_lab_sorted "$want")" ]]; then
        fail "$what" "exit $rc, printed '$out'; expected exit $want_rc, '$want'"
    elif ((ms < min || ms > max + LAB_COMMAND_SETUP_MS)); then
        fail "$what" "took $ms ms, expected $min to $max ms"
    else
        pass "$what ($ms ms)"
    fi
}

example "the primary answers" 0 198.51.100.11 0 500 wan1dev www.example.test
example "every address of the reply" 0 "198.51.100.21 198.51.100.23" 0 500 \
    wan2dev two.example.test
example "no A record at the primary: its answer stands" 0 "" 0 500 wan1dev v6only.example.test
example "name error at the primary: the secondary answers" 0 198.51.100.12 0 500 \
    wan1dev fallback.example.test

lab_stop_server 1 "$LAB_PRIMARY"
example "primary's port closed: the secondary at once" 0 198.51.100.12 0 1000 \
    wan1dev www.example.test 3000

lab_start_scripted 2 "$LAB_PRIMARY" --silent
example "silent primary: the secondary once the timer runs out" 0 198.51.100.22 300 900 \
    wan2dev www.example.test 300
lab_start_scripted 2 "$LAB_SECONDARY" --silent
example "both silent: no answer after both timers" 1 "" 600 1200 wan2dev www.example.test 300

leftover=$(ip netns pids "$LAB_NS_ROUTER")
[[ -z $leftover ]] || fail "the example" "processes left on the router: $leftover"
lab_verdict
