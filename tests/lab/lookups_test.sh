#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The non-blocking lookup on the router: one thread keeps 1,000 lookups in
# flight at once (lab_lookups), alternating between the two uplinks, each
# with its own failover. Behind uplink 1 the primary is silent and the
# secondary, a dnsmasq, knows p0 ... p999.example.test (198.51.100.K%256);
# behind uplink 2 the primary, a dnsmasq, knows them (203.0.113.K%256).
# Every lookup must be answered by the server it should be, with steps that
# say so (uplink 1's: the primary timed out first), all of them within the
# primary's timeout and the secondary's; and the run must leave nothing
# behind.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

count=1000
timeout_ms=1500

# serve_many N ADDR NET: the server at ADDR behind uplink N, answering
# pK.example.test with NET.(K mod 256).
serve_many() {
    local n=$1 addr=$2 net=$3 records=() k
    for ((k = 0; k < count; k++)); do records+=("--host-record=p$k.example.test,$net.$((k % 256))"); done
    lab_stop_server "$n" "$addr"
    _lab_serve "$n" "$addr" dnsmasq dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address="$addr" \
        --port=53 --user=root --group=root --pid-file="$LAB_DIR/many$n-$addr.pid" \
        --local=/example.test/ "${records[@]}"
}
lab_start_scripted 1 "$LAB_PRIMARY" --silent
serve_many 1 "$LAB_SECONDARY" 198.51.100
serve_many 2 "$LAB_PRIMARY" 203.0.113

rc=0
out=$(lab_router "$LAB_LOOKUPS" "$LAB_PRIMARY" "$LAB_SECONDARY" "$count" "$timeout_ms" \
    wan1dev=198.51.100:1 wan2dev=203.0.113:0 2>&1) || rc=$?
last=$(tail -n 1 <<<"$out")
# The primary's timeout, then the secondary's time, which its own timeout
# bounds; a second more for a loaded machine.
limit=$((2 * timeout_ms + 1000))
took=$(sed -n 's/^answered [0-9]* wrong [0-9]* in \([0-9]*\) ms$/\1/p' <<<"$last")
if ((rc == 0)) && [[ $last == "answered $count wrong 0 in "* ]] && ((took <= limit)); then
    pass "$count lookups in flight through both uplinks, a silent primary on one: $last"
else
    fail "$count lookups in flight through both uplinks, a silent primary on one" \
        "exit $rc (within $limit ms): $(tail -n 20 <<<"$out")"
fi
leftover=$(ip netns pids "$LAB_NS_ROUTER")
[[ -z $leftover ]] || fail "the lookups" "processes left on the router: $leftover"

lab_verdict
