#!/usr/bin/env bash
# The examples that need no router (examples/), run as a user on a laptop
# runs them: against dnsmasq on loopback, in a network and mount namespace
# of the test's own, with no name-server file and no zone script, beside a
# closed port (127.0.0.2) and a server that never answers (192.0.2.99, a
# neighbour on a veth pair whose other end nobody listens on).
#   examples_test.sh LOOKUP_SERVER POLL_LOOKUPS EPOLL_LOOKUPS
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
    why=""
    if [[ $(id -u) -ne 0 ]]; then
        why="needs root, for a network namespace of its own"
    elif ! command -v dnsmasq >/dev/null; then
        why="needs dnsmasq (apt-get install dnsmasq)"
    elif ! unshare --net --mount true 2>/dev/null; then
        why="can't make a network and mount namespace"
    fi
    if [[ -n $why ]]; then
        echo "examples_test $why"
        [[ -n ${CI:-} ]] && exit 1
        exit 77
    fi
    exec unshare --net --mount --propagation private bash "$0" --inside "$@"
fi
shift
lookup_server=$1
declare -A loops=([poll]=$2 [epoll]=$3)

# What a laptop lacks: the router's zone script and name-server file (on
# this machine, if it has them, hidden: /dev/null in the file's place is
# refused as one). The mounts, like the namespace, end with this process.
if [[ -d /lib/zone ]]; then mount -t tmpfs none /lib/zone; fi
if [[ -e /tmp/resolv.conf.auto ]]; then mount --bind /dev/null /tmp/resolv.conf.auto; fi

work=$(mktemp -d)
dnsmasq_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    if [[ -n $dnsmasq_pid ]]; then
        kill "$dnsmasq_pid" 2>/dev/null || true
        wait "$dnsmasq_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
ip link add quiet type veth peer name void
ip addr add 192.0.2.1/24 dev quiet
ip link set quiet up
ip link set void up
silent=192.0.2.99
# A neighbour known for good: no ARP, whose failure would end the wait.
ip neigh add "$silent" lladdr 02:00:00:00:00:99 dev quiet nud permanent

dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --bind-interfaces --listen-address=127.0.0.1,::1 --port=53 --user=root --group=root \
    --pid-file="$work/dnsmasq.pid" --log-facility="$work/dnsmasq.log" \
    --local=/example.test/ \
    --host-record=www.example.test,198.51.100.1,2001:db8::80 \
    --host-record=v4only.example.test,198.51.100.2 \
    --address=/many.example.test/198.51.100.7 >"$work/dnsmasq.out" 2>&1 &
dnsmasq_pid=$!
for ((i = 0; i < 250; i++)); do
    ss -Hlun 'sport = :53' >"$work/listening"
    grep -qF '[::1]:53' "$work/listening" && grep -qF '127.0.0.1:53' "$work/listening" && break
    sleep 0.02
done
((i < 250)) || {
    echo "dnsmasq did not start:"
    cat "$work/dnsmasq.out"
    exit 1
}

failed=0
now_ms() { echo $((${EPOCHREALTIME//[!0-9]/} / 1000)); }

# run WHAT WANT_STATUS WANT_OUT WANT_ERR COMMAND...: the exit status, the
# standard output (sorted lines) and a text that standard error holds.
# Standard error must never say "Success": an outcome told by errno alone.
# Sets ok (1 when all matched) and ms (the time the command took).
run() {
    local what=$1 want_rc=$2 want_out=$3 want_err=$4 rc=0 out err start
    shift 4
    start=$(now_ms)
    "$@" >"$work/out" 2>"$work/err" || rc=$?
    ms=$(($(now_ms) - start))
    out=$(sort "$work/out") err=$(cat "$work/err")
    if ((rc != want_rc)) || [[ $out != "$want_out" ]] || [[ $err != *"$want_err"* ]] ||
        [[ $err == *Success* ]]; then
        echo "FAIL - $what: exit $rc, printed '$out', said '$err';" \
            "expected exit $want_rc, '$want_out', '$want_err'"
        failed=1 ok=0
        return
    fi
    echo "ok - $what ($ms ms)"
    ok=1
}

# Lines NAME ADDRESS for NAME1..NAMEn of many.example.test, sorted as sort does.
many() { for ((n = 1; n <= $1; n++)); do echo "n$n.many.example.test 198.51.100.7"; done | sort; }
names() { for ((n = 1; n <= $1; n++)); do echo "n$n.many.example.test"; done; }

# One lookup through explicit servers, of either family and record type.
run "an answer" 0 "www.example.test 198.51.100.1" "" \
    "$lookup_server" 127.0.0.1 www.example.test
run "an IPv6 server, AAAA" 0 "www.example.test 2001:db8::80" "" \
    "$lookup_server" -6 ::1 www.example.test
run "NXDOMAIN, told by h_errno (errno is 0)" 1 "" \
    "nosuch.example.test: no such name (NXDOMAIN)" \
    "$lookup_server" 127.0.0.1 nosuch.example.test
run "no address of the type asked" 1 "" "v4only.example.test: no address" \
    "$lookup_server" -6 127.0.0.1 v4only.example.test
run "closed port: told by errno" 1 "" "nothing listens on the server's port" \
    "$lookup_server" 127.0.0.2 www.example.test
run "closed primary: the secondary" 0 "www.example.test 198.51.100.1" "" \
    "$lookup_server" 127.0.0.2 127.0.0.1 www.example.test
run "silent server: its timeout" 1 "" "no reply in time" \
    "$lookup_server" -t 300 "$silent" www.example.test
run "a name refused before anything is sent" 1 "" "not asked: Invalid argument" \
    "$lookup_server" 127.0.0.1 bad..example.test

# Many lookups in flight, in each loop.
for loop in poll epoll; do
    program=${loops[$loop]}
    mapfile -t hundred < <(names 100)
    # A closed primary polls POLLERR alone, at once: a loop that heeds it
    # has every answer long before the primary's timeout of 8 s.
    run "$loop: 100 names, primary's port closed" 0 "$(many 100)" \
        "n100.many.example.test: primary: nothing listens on the server's port; secondary: answered" \
        "$program" -v -t 8000 -s 127.0.0.2 -s 127.0.0.1 "${hundred[@]}"
    if ((ok)); then
        if ((ms >= 4000)); then
            echo "FAIL - $loop: the closed port took $ms ms: the loop missed POLLERR, or the secondary's socket"
            failed=1
        fi
        got=$(grep -c 'primary: nothing listens on the server.s port; secondary: answered' \
            "$work/err" || true)
        ((got == 100)) || {
            echo "FAIL - $loop: $got of 100 lookups moved on from the closed port"
            failed=1
        }
    fi
    mapfile -t ten < <(names 10)
    run "$loop: silent primary, the secondary after 300 ms" 0 "$(many 10)" \
        "n10.many.example.test: primary: no reply in time; secondary: answered" \
        "$program" -v -t 300 -s "$silent" -s 127.0.0.1 "${ten[@]}"
    if ((ok && ms < 300)); then
        echo "FAIL - $loop: answered after $ms ms, before the primary's timeout"
        failed=1
    fi
    run "$loop: answers and a name error side by side" 1 \
        "www.example.test 198.51.100.1" "nosuch.example.test: no such name (NXDOMAIN)" \
        "$program" -s 127.0.0.1 www.example.test nosuch.example.test
    run "$loop: IPv6, AAAA" 0 "www.example.test 2001:db8::80" "" \
        "$program" -6 -s ::1 www.example.test
done

((failed == 0)) && echo "ok - the examples"
exit $failed
