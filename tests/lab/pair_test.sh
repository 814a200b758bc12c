#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The query pair on the router: one thread keeps 257 queries in flight at
# once (lab_pair), alternating between the two uplinks to the same server
# address, so that only the device decides who answers. Each uplink's
# primary is a dnsmasq that knows p0 ... p255.example.test, each under an
# address of its own (198.51.100.N behind uplink 1, 203.0.113.N behind
# uplink 2); every 16th query asks a name it doesn't know (NXDOMAIN), and
# one goes to uplink 1's stopped secondary (a closed port). Every query
# must get its own outcome, and the run must leave nothing behind.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

# start_many N NET: uplink N's primary, answering pK.example.test with NET.K.
start_many() {
    local n=$1 net=$2 records=() k
    for ((k = 0; k < 256; k++)); do records+=("--host-record=p$k.example.test,$net.$k"); done
    lab_stop_server "$n" "$LAB_PRIMARY"
    _lab_serve "$n" "$LAB_PRIMARY" dnsmasq dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address="$LAB_PRIMARY" \
        --port=53 --user=root --group=root --pid-file="$LAB_DIR/many$n.pid" \
        --local=/example.test/ "${records[@]}"
}
start_many 1 198.51.100
start_many 2 203.0.113
lab_stop_server 1 "$LAB_SECONDARY"

rc=0
out=$(lab_router "$LAB_PAIR" "$LAB_PRIMARY" 256 wan1dev=198.51.100 wan2dev=203.0.113 \
    -- "$LAB_SECONDARY" 2>&1) || rc=$?
if ((rc == 0)) && [[ $(tail -n 1 <<<"$out") == "answered 240 nxdomain 16 refused 1 wrong 0" ]]; then
    pass "257 queries in flight through both uplinks: $(tail -n 1 <<<"$out")"
else
    fail "257 queries in flight through both uplinks" "exit $rc: $out"
fi
leftover=$(ip netns pids "$LAB_NS_ROUTER")
[[ -z $leftover ]] || fail "the pair" "processes left on the router: $leftover"

lab_verdict
