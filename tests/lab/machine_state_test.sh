#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The before-and-after check of the lab tests (machine_state.sh) counts what
# their own labs leave behind, and nothing that runs beside them: a lab of
# another build tree, the sandbox tests' commands and servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root

# A run of its own: the outer lab tests' list of labs stays as it is.
work=$LAB_TMPDIR/machine_state_test
rm -rf "$work"
mkdir -p "$work/beside"
state() { LAB_TMPDIR=$work bash "$here/machine_state.sh" "$1" 2>&1; }
# Programs with the names that the lab runs, started by something else.
cp "$(command -v sleep)" "$work/dnsq"
cp "$(command -v sleep)" "$work/scripted_dns_server"

# expect_compare WHAT ok|fail [TEXT]: the outcome of a compare, and a text
# its report must hold.
expect_compare() {
    local out rc=0
    out=$(state compare) || rc=$?
    if [[ $2 == ok && $rc == 0 ]] || [[ $2 == fail && $rc != 0 && $out == *"${3:-}"* ]]; then
        pass "$1"
    else
        fail "$1" "exit $rc, wanted $2 ${3:-}: $out"
    fi
}

# lab_script HOW REPORT: a lab of this run, ended as told; its owner pid and
# the pid of what it leaves running go to REPORT.
# shellcheck disable=SC2016
lab_script='
set -euo pipefail
source "$0"
lab_up
case $1 in
child) sleep 60 >/dev/null 2>&1 & echo "$BASHPID $!" >"$2"; exit 0 ;;
killed) echo "$BASHPID $BASHPID" >"$2"; exec sleep 60 ;;
esac
'
# run_lab HOW: sets owner and left to the pids of the report.
run_lab() {
    local report=$work/$1.report
    rm -f "$report"
    LAB_TMPDIR=$work bash -c "$lab_script" "$here/lab.sh" "$1" "$report" &
    if ! lab_wait_file "$report" 30; then
        fail "a lab of this run ($1)" "not up within 30 s"
        lab_verdict
    fi
    read -r owner left <"$report"
}

# Whatever a case started ends with the test, however it ends: each pid
# with its start time, for by then it may have ended and its number gone
# to another process.
started=()
remember() {
    local pid
    for pid; do
        if _lab_started_at "$pid"; then started+=("$pid $LAB_STARTED_AT"); fi
    done
}
cleanup() {
    local entry pid at
    for entry in "${started[@]}"; do
        read -r pid at <<<"$entry"
        if _lab_started_at "$pid" && [[ $LAB_STARTED_AT == "$at" ]]; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    [[ -z ${other_netns:-} ]] || ip netns del "$other_netns" 2>/dev/null || true
    [[ -z ${foreign:-} ]] || ip netns del "$foreign" 2>/dev/null || true
    _lab_sweep_stale "$work"
    rm -rf "$work"
}
trap cleanup EXIT

state save >/dev/null

# Beside this run: a lab of another tree, the sandbox tests' programs in
# namespaces of their own and in the machine's, and a namespace of some
# other program's. The lab is sent TERM only once it is up and idle: bash
# 5.2 loses a trap whose signal arrives while a command substitution is
# parsed, and lab_up has many (lab.sh).
# shellcheck disable=SC2016
LAB_TMPDIR=$work/beside bash -c 'source "$0"; lab_up; echo up >"$1"; while :; do sleep 0.05; done' \
    "$here/lab.sh" "$work/beside.up" &
beside_lab=$!
unshare --net "$work/dnsq" 60 &
beside_ns=$!
"$work/scripted_dns_server" 60 &
beside_host=$!
remember "$beside_lab" "$beside_ns" "$beside_host"
lab_wait_file "$work/beside.up" 30 || fail "the lab beside" "not up within 30 s"
# Added once the labs' mount of /run/netns is there: on a fresh machine,
# before it, iproute2 would make its own mount, which no lab takes back.
other_netns=machine-state-test-$$
ip netns add "$other_netns"
# And one named as a lab's whose owner this run can't see, as a lab in a
# pid namespace of its own sees every other run's: no lab of this run may
# sweep it (only its own, by their state directories). Kept until the
# next lab of this run is up.
foreign=dnsq-lab-0-foreign-$$
ip netns add "$foreign"
expect_compare "a lab of another run and programs of other tests leave the check passing" ok
ip netns del "$other_netns"
kill -TERM "$beside_lab" "$beside_ns" "$beside_host"
rc=0
lab_wait_end "$beside_lab" 10 || rc=$?
((rc != 124)) || fail "the lab beside" "still running 10 s after TERM (killed)"
wait "$beside_ns" "$beside_host" 2>/dev/null || true

run_lab child
remember "$left"
if grep -qxF "$foreign" <<<"$(ip netns list | awk '{print $1}')"; then
    pass "a lab sweeps no namespace of another run's, whose owner it can't see"
else
    fail "another run's namespace" "$foreign was swept by a lab of this run"
fi
ip netns del "$foreign"
rc=0
lab_wait_end "$owner" 10 || rc=$?
((rc != 124)) || fail "a lab that leaves a process running" "its script did not end within 10 s"
expect_compare "a process that the lab's script leaves running fails the check" fail \
    "+$left sleep"
kill -KILL "$left"

run_lab killed
remember "$owner"
kill -KILL "$owner"
lab_wait_end "$owner" 10 || true
expect_compare "a lab killed outright fails the check with its namespaces" fail \
    "+dnsq-lab-$owner-router"
_lab_sweep_stale "$work"
expect_compare "once that lab is swept away the check passes again" ok

lab_verdict
