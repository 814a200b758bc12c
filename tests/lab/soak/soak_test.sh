#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The soak: the router lab under load for SECONDS (60), with faults mixed
# in, each lookup judged (see soak_driver.c and README.md).
#
#   soak_test.sh [SECONDS]
#
# Every server of the lab gets a fault proxy (soak_proxy) in front: the
# proxy takes the server's address and port 53, dnsmasq moves behind it to
# 127.0.0.1 in the provider's namespace, with the lab's records given to
# each worker's own names too (www-T.example.test, ...). Each dnsmasq is
# restarted every 20 s. After the run, every lookup the driver recorded is
# set against what the proxies did on its path (soak_paths.c). Environment: SOAK_DRIVER, SOAK_PROXY (the programs), SOAK_THREADS
# (16), SOAK_SEED (1), SOAK_RELEASE_LOCK_FD (a descriptor holding a flock
# to give up once the lab is up), and the lab's own (LAB_TMPDIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../checks.sh
source "$here/../checks.sh"
lab_require_root
for program in "${SOAK_DRIVER:-}" "${SOAK_PROXY:-}"; do
    if [[ ! -x ${program%% *} ]]; then
        echo "FAIL: SOAK_DRIVER and SOAK_PROXY must name the soak's programs" >&2
        exit 1
    fi
done

seconds=${1:-60}
threads=${SOAK_THREADS:-16}
seed=${SOAK_SEED:-1}
timeout_ms=500
zone_ms=300
restart_every_s=20
# Per mille of the datagrams; "late" holds a reply past the timeout.
rates=(drop=20 dup=10 delay=20 late=10 reorder=10 truncate=10 junk=25 stray=10)
late_ms=$((timeout_ms + 100))
closed=203.0.113.55

lab_up

backend_port() { [[ $1 == "$LAB_PRIMARY" ]] && echo 5301 || echo 5302; }

# Until something listens on UDP ADDR:PORT in upstream N (5 s at most).
wait_udp() {
    local i
    for ((i = 0; i < 250; i++)); do
        [[ -n $(ip netns exec "$(_lab_upstream "$1")" ss -Hlun "src $2:$3") ]] && return 0
        sleep 0.02
    done
    echo "soak: nothing listens on $2:$3 behind uplink $1" >&2
    return 1
}

# The lab's table (see lab.sh) for each worker's own names.
soak_records() {
    local n=$1 t net=198.51.100
    for ((t = 0; t < threads; t++)); do
        if [[ $2 == "$LAB_PRIMARY" ]]; then
            echo "--host-record=www-$t.example.test,$net.${n}1"
            echo "--host-record=two-$t.example.test,$net.${n}1"
            echo "--host-record=two-$t.example.test,$net.${n}3"
            echo "--host-record=v6only-$t.example.test,2001:db8::${n}1"
        else
            echo "--host-record=www-$t.example.test,$net.${n}2"
            echo "--host-record=two-$t.example.test,$net.${n}2"
            echo "--host-record=fallback-$t.example.test,$net.${n}2"
            echo "--host-record=v6only-$t.example.test,$net.${n}2"
        fi
    done
}

# The lab's dnsmasq for ADDR, answering on 127.0.0.1 behind the proxy.
start_backend() {
    local n=$1 addr=$2 port records
    port=$(backend_port "$addr")
    mapfile -t records < <(_lab_records "$n" "$addr"; soak_records "$n" "$addr")
    ip netns exec "$(_lab_upstream "$n")" dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address=127.0.0.1 \
        --port="$port" --user=root --group=root --pid-file="$LAB_DIR/up$n-$addr.backend.pid" \
        "${records[@]}" >>"$LAB_DIR/logs/up$n-$addr.backend.out" 2>&1 &
    LAB_SERVER_PID["up$n-$addr-backend"]=$!
    wait_udp "$n" 127.0.0.1 "$port"
}

start_proxy() {
    local n=$1 addr=$2 which=0
    [[ $addr == "$LAB_SECONDARY" ]] && which=1
    # shellcheck disable=SC2086 # SOAK_PROXY may carry an emulator in front
    ip netns exec "$(_lab_upstream "$n")" $SOAK_PROXY --listen "$addr:53" \
        --upstream "127.0.0.1:$(backend_port "$addr")" --late-ms "$late_ms" \
        --wait-ms "$timeout_ms" --seed "$((seed * 10 + n * 2 + which))" \
        --stats "$LAB_DIR/up$n-$addr.faults" --events "$LAB_DIR/up$n-$addr.events" "${rates[@]}" \
        >"$LAB_DIR/logs/up$n-$addr.proxy.out" 2>&1 &
    LAB_SERVER_PID["up$n-$addr-proxy"]=$!
    wait_udp "$n" "$addr" 53
}

# Stops and starts every dnsmasq, one after another. They stay this
# shell's children, so that each one stopped is waited for.
restart_backends() {
    local n addr
    for n in 1 2; do
        for addr in "$LAB_PRIMARY" "$LAB_SECONDARY"; do
            _lab_stop_pid "${LAB_SERVER_PID["up$n-$addr-backend"]}"
            start_backend "$n" "$addr"
            restarts=$((restarts + 1))
        done
    done
}

for n in 1 2; do
    ip -n "$(_lab_upstream "$n")" addr add "$closed/32" dev isp
    for addr in "$LAB_PRIMARY" "$LAB_SECONDARY"; do
        lab_stop_server "$n" "$addr"
        start_backend "$n" "$addr"
        start_proxy "$n" "$addr"
    done
done
# The zone script slows down while the driver's flag file says so. Its
# shell, when it ends with a status other than 0 or on a signal it can
# catch, writes its pid and why to zone-ends.log (one under SIGKILL writes
# nothing), for the soak to show beside a lookup whose script failed. The
# signal is raised again, so that the library sees the shell end as it
# would have. (Under /tmp the router's overlay would hide the log.)
zone_ends=$LAB_DIR/zone-ends.log
: >"$zone_ends"
{
    # shellcheck disable=SC2016 # written for the zone script's shell
    echo 'soak_st() { echo "$$ $1" >>'"$zone_ends"'; }'
    # shellcheck disable=SC2016
    echo 'trap '\''st=$?; [ "$st" -eq 0 ] || soak_st "exit $st"'\'' EXIT'
    for sig in HUP INT QUIT PIPE ALRM TERM USR1 USR2; do
        echo "trap 'trap - EXIT; soak_st \"signal $sig\"; trap - $sig; kill -$sig \$\$' $sig"
    done
    # shellcheck disable=SC2016
    echo '[ -e /tmp/soak-zone-slow ] && read -r soak_delay </tmp/soak-zone-slow && sleep "$soak_delay"'
    cat "$LAB_HERE/router/zone_api.sh"
    # Each shell tells the driver its age as it ends, from the kernel's
    # clocks (no command started): what a lookup's own shell cost.
    cat <<'EOF'
soak_report_age() {
    read -r soak_up _ </proc/uptime
    read -r soak_stat </proc/self/stat
    set -- ${soak_stat##*) }
    echo "$((${soak_up%.*}${soak_up#*.} - ${20})) ${soak_delay:+slept}" >>/tmp/soak-shell-ages
}
soak_report_age
EOF
} >"$LAB_DIR/router/zone_api.sh"

# A long run on a shared machine holds the lab lock only while the lab is
# raised: its namespaces are its own (by this shell's number), and the labs
# started after it find the machine with it in place.
if [[ -n ${SOAK_RELEASE_LOCK_FD:-} ]]; then flock -u "$SOAK_RELEASE_LOCK_FD"; fi

rc=0
restarts=0
# shellcheck disable=SC2086 # SOAK_DRIVER may carry an emulator in front
# The record goes out on a descriptor: the router's /tmp is an overlay
# that ends with the driver.
lab_router $SOAK_DRIVER --seconds "$seconds" --threads "$threads" --seed "$seed" \
    --timeout-ms "$timeout_ms" --zone-ms "$zone_ms" --record-fd 3 \
    --faults drop,dup,delay,late,reorder,truncate,junk,restart,stray 3>"$LAB_DIR/lookups" &
driver=$!
next_restart=$((SECONDS + restart_every_s))
while kill -0 "$driver" 2>/dev/null; do
    if ((SECONDS >= next_restart)); then
        restart_backends
        next_restart=$((next_restart + restart_every_s))
    fi
    sleep 0.2
done
wait "$driver" || rc=$?
# A lookup whose zone script failed (EIO; ENXIO from a library that can't
# tell) names how its shell ended, if it could say.
# (The record's fields 11 and 12: h_errno, -1 for NETDB_INTERNAL, and errno.)
if awk '$11 == -1 && ($12 == 5 || $12 == 6) { found = 1 } END { exit !found }' \
    "$LAB_DIR/lookups"; then
    echo "zone shells that ended badly (pid, how; none listed: killed by SIGKILL):"
    sed 's/^/  /' "$zone_ends"
fi

# The proxies write what they did when they stop.
for key in "${!LAB_SERVER_PID[@]}"; do
    [[ $key == *-proxy ]] || continue
    _lab_stop_pid "${LAB_SERVER_PID[$key]}"
    unset "LAB_SERVER_PID[$key]"
done
echo "faults injected by the proxies (all four):"
cat "$LAB_DIR"/up*.faults | awk '{ n[$1] += $2; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
    END { for (i = 1; i <= k; i++) printf "  %-10s %d\n", order[i], n[order[i]] }' |
    tee "$LAB_DIR/faults.sum"
echo "dnsmasq restarts: $restarts"

if ((rc == 0)); then
    pass "every lookup judged right, resources flat"
else
    fail "soak driver" "exit $rc (see the FAIL lines above)"
fi
# What each lookup met on its path, now that the proxies have told all.
rc=0
# shellcheck disable=SC2086 # SOAK_DRIVER may carry an emulator in front
$SOAK_DRIVER --judge-paths "$LAB_DIR/lookups" \
    "$LAB_DIR/up1-$LAB_PRIMARY.events" "$LAB_DIR/up1-$LAB_SECONDARY.events" \
    "$LAB_DIR/up2-$LAB_PRIMARY.events" "$LAB_DIR/up2-$LAB_SECONDARY.events" \
    --timeout-ms "$timeout_ms" || rc=$?
# Kept for a look after the lab is gone.
kept=${LAB_TMPDIR:-/var/tmp}/soak.last
mkdir -p "$kept"
cp "$LAB_DIR/lookups" "$LAB_DIR"/up*.events "$kept/"
if ((rc == 0)); then
    pass "every lookup's outcome fits what happened on its path"
else
    fail "paths" "exit $rc (see the FAIL lines above)"
fi
# noreply is what the restarts cause, not a kind drawn.
missing=$(awk '$2 == 0 && $1 != "noreply" { printf " %s", $1 }' "$LAB_DIR/faults.sum")
if [[ -z $missing ]] && ((seconds < restart_every_s || restarts > 0)); then
    pass "every kind of fault was injected"
else
    fail "faults injected" "none of:${missing:- restart}"
fi
lab_verdict
