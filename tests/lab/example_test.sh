#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The examples that need a router, built like any program against the
# public header and library, run on the router:
# - the event-loop example (examples/event_loop_lookup.c): its servers from
#   the zone script and the name-server file, the primary, then the
#   secondary after a name error, a closed port or its own timer;
# - the per-uplink check (examples/uplink_check.c): each uplink's servers,
#   through its device, with its mark and from its source address.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

# example WHAT WANT_STATUS WANT_ADDRESSES MIN_MS MAX_MS ARGUMENT...
example() {
    local what=$1 want_rc=$2 want=$3 min=$4 max=$5 out rc=0 start ms got
    local allowance=$LAB_COMMAND_SETUP_MS
    shift 5
    start=$(_lab_now_ms)
    out=$(lab_router "$LAB_EXAMPLE" "$@" 2>/dev/null) || rc=$?
    ms=$(($(_lab_now_ms) - start))
    got=$(_lab_sorted "$(tr -s ' \n' '  ' <<<"$out")")
    # Without arguments it only prints its usage.
    ((ms <= max + allowance)) || allowance=$(lab_command_allowance "$LAB_EXAMPLE")
    if ((rc != want_rc)) || [[ $got != "$(_lab_sorted "$want")" ]]; then
        fail "$what" "exit $rc, printed '$out'; expected exit $want_rc, '$want'"
    elif ((ms < min || ms > max + allowance)); then
        fail "$what" "took $ms ms, expected $min to $max ms (and $allowance ms to start it)"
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

# uplink WHAT WANT_STATUS WANT_LINES ARGUMENT...: what uplink_check prints,
# a line per uplink, its times left out. WANT_LINES is a pattern (extglob),
# for the words that differ between C libraries' strerror.
shopt -s extglob
uplink() {
    local what=$1 want_rc=$2 want=$3 out rc=0
    shift 3
    out=$(lab_router "$LAB_UPLINK_CHECK" -t 1000 "$@" 2>&1) || rc=$?
    out=$(sed -E 's/ \([0-9]+ ms\)$//' <<<"$out")
    # shellcheck disable=SC2053  # a pattern, on purpose
    if ((rc != want_rc)) || [[ $out != $want ]]; then
        fail "$what" "exit $rc, printed '$out'; expected exit $want_rc, '$want'"
    else
        pass "$what"
    fi
}

# qemu-user does not pass SO_MARK on (ENOPROTOOPT): under emulation the
# uplinks go without a mark (0), and the rows about the mark are left out.
if [[ -n ${DNSQ_EMULATOR:-} ]]; then m1=/0 m2=/0; else m1=/0x65 m2=/0x66; fi

uplink "each uplink through its own servers" 0 \
    "wan1dev up: www.example.test 198.51.100.11"$'\n'"wan2dev up: www.example.test 198.51.100.21" \
    www.example.test "wan1dev$m1" "wan2dev$m2"

# A second address on wan1dev, which the provider routes back to the router.
ip -n "$LAB_NS_ROUTER" addr add 198.51.100.201/32 dev wan1dev
# A name that only this case asks, which has no A record: the uplink is up
# all the same.
uplink "a source of the uplink's own" 0 "wan1dev up: v6only.example.test" \
    v6only.example.test "wan1dev$m1/198.51.100.201"
if grep -qF "v6only.example.test from 198.51.100.201" "$LAB_DIR/logs/up1-$LAB_PRIMARY.log"; then
    pass "the query came from that source"
else
    fail "the source" "uplink 1's primary saw no query from 198.51.100.201"
fi
uplink "a source that isn't this host's: errno's word" 1 \
    "wan1dev down: not asked: @(Cannot assign requested address|Address not available)" \
    www.example.test "wan1dev$m1/192.0.2.99"

if [[ -n ${DNSQ_EMULATOR:-} ]]; then
    echo "skip - the mark's routing: under emulation ($DNSQ_EMULATOR), which sets no SO_MARK"
else
    # Policy routing by mark: 0x66 takes a table whose route leads to a gateway
    # that nobody answers for (an error route would not do: a socket bound to
    # a device takes a failed route lookup for a server on the link). Only the
    # uplink with that mark is down.
    ip -n "$LAB_NS_ROUTER" neigh add 198.51.100.250 lladdr 02:00:00:00:00:fa dev wan2dev nud permanent
    ip -n "$LAB_NS_ROUTER" route add 203.0.113.0/24 via 198.51.100.250 dev wan2dev onlink table 66
    ip -n "$LAB_NS_ROUTER" rule add fwmark 0x66 lookup 66
    uplink "the mark takes the uplink's own routing" 1 \
        "wan1dev up: www.example.test 198.51.100.11"$'\n'"wan2dev down: no reply in time" \
        www.example.test wan1dev/0x65 wan2dev/0x66
    uplink "another mark, the main table" 0 "wan2dev up: www.example.test 198.51.100.21" \
        www.example.test wan2dev/0x67
    ip -n "$LAB_NS_ROUTER" rule del fwmark 0x66 lookup 66
fi
uplink "a device the zone script doesn't know" 1 \
    "lo down: no servers: No such device or address" www.example.test lo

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
