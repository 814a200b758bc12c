#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A server that can't be reached makes the kernel report ICMP host
# unreachable, and the lookup moves on at once instead of waiting out the
# timeout. Through the library (lab_lookup):
# - the primary's route leads to a neighbour that never answers ARP: this
#   host makes the error itself and it arrives on lo, so a lookup without a
#   device hears it after the kernel's ARP time, and one bound to a device
#   does not (it waits out its timeout);
# - a router on the path (uplink 2's upstream) has an `unreachable` route to
#   the server and answers with ICMP host unreachable, which reaches a
#   lookup bound to the device.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

lost=198.51.100.250  # on-link through wan1dev: nobody there answers ARP
gone=203.0.113.98    # uplink 2's upstream has an unreachable route to it

# Two solicitations 250 ms apart: the neighbour is given up after 0.5 s.
ip -n "$LAB_NS_ROUTER" route add "$lost/32" dev wan1dev
_lab_sysctl "$LAB_NS_ROUTER" net/ipv4/neigh/wan1dev/mcast_solicit 2
_lab_sysctl "$LAB_NS_ROUTER" net/ipv4/neigh/wan1dev/retrans_time_ms 250
up2=$(_lab_upstream 2)
_lab_sysctl "$up2" net/ipv4/ip_forward 1
ip -n "$up2" route add unreachable "$gone/32"

lab_nameserver_file <<FILE
#Interface wan1
nameserver $lost
nameserver $LAB_SECONDARY
#Interface wan2
nameserver $gone
nameserver $LAB_SECONDARY
FILE

# expect WHAT FIRST_LINE WHY MIN_MS MAX_MS LAB_LOOKUP_ARGUMENT...
#   WHY: lab_lookup's "why" line, or - when there is a result.
expect() {
    local what=$1 want=$2 why=$3 min=$4 max=$5 out rc=0 ms
    shift 5
    out=$(lab_router "$LAB_LOOKUP" "$@" 2>&1) || rc=$?
    ms=$(sed -n 's/^ms //p' <<<"$out")
    if ((rc != 0)); then
        fail "$what" "lab_lookup exited $rc: $out"
    elif [[ $(sed -n 1p <<<"$out") != "$want" || ($why != - && $(sed -n 3p <<<"$out") != "$why") ]]; then
        fail "$what" "expected '$want' ($why), got: $(tr '\n' ' ' <<<"$out")"
    elif ((ms < min || ms > max)); then
        fail "$what" "took $ms ms, expected $min to $max ms"
    else
        pass "$what ($ms ms)"
    fi
}

expect "lost neighbour, no device: the secondary answers after the ARP time" \
    "found 198.51.100.12" - 200 3000 -t 6000 www.example.test
expect "lost neighbour, no device, no secondary: host unreachable" \
    none "why TRY_AGAIN EHOSTUNREACH" 200 3000 -s "$lost" -t 6000 www.example.test
# The limit: bound to wan1dev, the socket never hears what arrives on lo.
expect "lost neighbour through a device: its timeout is waited out" \
    "found 198.51.100.12" - 1000 2500 -d wan1dev -t 1000 www.example.test

expect "router's unreachable route, through a device: ends at once" \
    none "why TRY_AGAIN EHOSTUNREACH" 0 1000 -d wan2dev -s "$gone" -t 6000 www.example.test
expect "router's unreachable route at the primary: the secondary at once" \
    "found 198.51.100.22" - 0 1000 -d wan2dev -t 6000 www.example.test

lab_verdict
