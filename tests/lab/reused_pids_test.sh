#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A lab signals only its own processes. Once one of them has ended and been
# reaped (bash does so at once, whenever it ends), the kernel may give its
# number to any other process of the machine:
#   ended server     a server of the lab died; stopping it must leave the
#                    process that has its number now alone
#   listed, ended    emptying a namespace kills what `ip netns pids` listed
#                    a moment before; a pid listed there that has ended
#                    since, its number another's, is left alone
# In a pid namespace of its own (and a /run of its own, as lab_fresh_machine
# has), where nothing else forks, so that the test can give a dead process's
# number to a bystander (ns_last_pid).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root

if [[ ${1:-} != --inside ]]; then
    # The test itself is not the namespace's init, which inherits orphans.
    # shellcheck disable=SC2016
    exec unshare --pid --fork --kill-child --mount-proc bash -c 'bash "$0" --inside; exit $?' "$0"
fi

while mountpoint -q /run/netns; do umount -l /run/netns; done
mount -t tmpfs -o mode=0755 lab-reused-pids-run /run
export LAB_TMPDIR=$LAB_TMPDIR/reused-pids
rm -rf "$LAB_TMPDIR"

# start_bystander [PID]: starts a process that is not this shell's child (a holder
# keeps it), with PID as its number when PID is given; sets bystander.
start_bystander() {
    local ready=$LAB_TMPDIR/bystander.$RANDOM
    # The holder asks for the number just before it forks the bystander.
    # shellcheck disable=SC2016
    bash -c '[[ -z $1 ]] || echo $(($1 - 1)) >/proc/sys/kernel/ns_last_pid
        sleep 60 & echo "$!" >"$0.tmp"; mv "$0.tmp" "$0"; wait' "$ready" "${1:-}" 2>/dev/null &
    lab_wait_file "$ready" 10 || { fail "a bystander" "did not start"; lab_verdict; }
    bystander=$(<"$ready")
    if [[ -n ${1:-} && $bystander != "$1" ]]; then
        fail "a bystander with the number $1" "it got $bystander (something else forked)"
        lab_verdict
    fi
}

# expect_alive WHAT PID: PID still runs sleep.
expect_alive() {
    if [[ $(cat "/proc/$2/comm" 2>/dev/null) == sleep ]]; then
        pass "$1"
    else
        fail "$1" "the process $2 that had taken the number was signalled"
    fi
}

lab_up

key=up1-$LAB_PRIMARY
server=${LAB_SERVER_PID[$key]}
kill -KILL "$server"
wait "$server" 2>/dev/null || true
start_bystander "$server"
lab_stop_server 1 "$LAB_PRIMARY"
expect_alive "a server that ended: stopping it spares the process that has its number" "$bystander"

# What `ip netns pids` listed for the router a moment before: the first
# list also names a process that has ended since, its number another's.
lab_router sleep 60 2>/dev/null &
router_sleep=$!
start_bystander
stale=$bystander
listed=$LAB_TMPDIR/listed
ip() {
    command ip "$@"
    if [[ $* == "netns pids $LAB_NS_ROUTER" && ! -e $listed ]]; then
        : >"$listed"
        echo "$stale"
    fi
}
for ((i = 0; i < 250; i++)); do
    [[ -n $(command ip netns pids "$LAB_NS_ROUTER") ]] && break
    sleep 0.02
done
lab_down
unset -f ip
expect_alive "emptying a namespace spares a pid listed there that has ended since" "$stale"
if [[ -e $listed ]]; then
    pass "the listing that named it was read"
else
    fail "the listing that named it" "was never read"
fi
rc=0
wait "$router_sleep" 2>/dev/null || rc=$?
if ((rc == 128 + 9)); then
    pass "what ran in the namespace was killed"
else
    fail "what ran in the namespace" "ended with status $rc, not by SIGKILL"
fi

lab_verdict
