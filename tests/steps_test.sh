#!/usr/bin/env bash
# test.sh's steps (scripts/steps.sh): the summary comes also after a failure
# that follows the end of the job alongside; a step alongside that fails
# stops a long foreground step at once and names itself; the steps
# alongside are timed in the summary.
#   steps_test.sh SOURCE_DIR
set -euo pipefail
steps=$(cd "$1" && pwd)/scripts/steps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pass() { echo "ok - $1"; }
fail() {
    echo "FAIL - $1: $2"
    failed=1
}

# check NAME SCRIPT: runs a check that sources steps.sh and does SCRIPT;
# sets out (its output), status and took (seconds).
check() {
    local began=$SECONDS
    printf 'set -euo pipefail\nsource %q\nsteps_begin %q\n%s\n' "$steps" "$work/skipped" "$2" \
        >"$work/$1.sh"
    : >"$work/skipped"
    status=0
    out=$(cd "$work" && timeout 60 bash "$work/$1.sh" 2>&1) || status=$?
    took=$((SECONDS - began))
}

# The job alongside has ended (well) before a foreground step fails.
check ended-then-failed '
quick() { timed "quick" true; }
alongside_start "$PWD/ended.log" quick
sleep 0.5
step "failing"
run false'
if [[ $status == 1 && $out == *"=== time per step"*"total, failed"* && $out == *"quick (alongside)"* ]]; then
    pass "the summary, with the steps alongside, after a failure once the job alongside has ended"
else
    fail "a failure after the job alongside ended" "exit $status: $out"
fi

# A step alongside fails while the foreground waits for a long command.
check alongside-fails '
jobs_alongside() { timed "good" true; timed "bad one" false; timed "never" true; }
alongside_start "$PWD/fails.log" jobs_alongside
step "long"
run sleep 30.'"$$"'
step "not reached"'
if [[ $status == 1 && $took -lt 20 && $out == *'the step "bad one" alongside failed'* &&
    $out != *"not reached"* && $out == *"=== time per step"* ]]; then
    pass "a failing step alongside stops the foreground at once and names itself (${took} s)"
else
    fail "a failing step alongside" "exit $status after $took s: $out"
fi
# Its own sleep, not one of another run's.
if pgrep -f "^sleep 30\.$$\$" >/dev/null; then
    fail "a failing step alongside" "the foreground's command still runs"
fi

# Everything passes: the foreground waits for the job alongside, whose
# steps' times are in the summary; the skipped cases are listed.
check all-pass '
jobs_alongside() { timed "slow" sleep 1; }
alongside_start "$PWD/pass.log" jobs_alongside
step "fast"
run true
echo "lab: one: why" >>'"$work/skipped"'
step "waiting"
alongside_wait'
if [[ $status == 0 && $out == *"slow (alongside)"* && $out != *failed* &&
    $out == *"skipped: 1 cases"*"lab: one: why"* ]]; then
    pass "a passing run: the steps alongside are timed, the skipped cases listed"
else
    fail "a passing run" "exit $status: $out"
fi

# Several at the same time: each one's output whole, its time, the failure
# of one once all have ended; and a failing step alongside stops them all.
check together '
slow() { sleep 1; echo "slow says"; }
broken() { echo "broken says"; false; }
step "both"
together "the slow one" slow "the broken one" broken
step "not reached"'
if [[ $status == 1 && $out == *"broken says"*"failed (exit 1)"*"slow says"* &&
    $out == *"the slow one"*"the broken one"* && $out != *"not reached"* ]]; then
    pass "together: each output whole, in the order they end, and the failure once all ended"
else
    fail "together" "exit $status: $out"
fi
check together-alongside-fails '
bad() { timed "bad one" false; }
alongside_start "$PWD/together.log" bad
long() { sleep 30; }
step "long ones"
together "one" long "two" long'
if [[ $status == 1 && $took -lt 20 && $out == *'the step "bad one" alongside failed'* ]]; then
    pass "together: a failing step alongside stops them at once (${took} s)"
else
    fail "together with a failing step alongside" "exit $status after $took s: $out"
fi

# Once a failing step alongside has stopped the foreground and reaped it,
# the summary signals no process group by its number: by then another may
# have it. In a pid namespace of its own, where that number is given to a
# bystander that leads a group (ns_last_pid) just before the check exits.
# shellcheck disable=SC2016
reused='
bad() { while [[ ! -s $PWD/long.pid ]]; do sleep 0.02; done; timed "bad one" false; }
alongside_start "$PWD/reused.log" bad
long() { echo "$BASHPID" >"$PWD/long.pid"; exec sleep 30; }
tail() {
    command tail "$@"
    local pid ready=$PWD/bystander
    pid=$(<"$PWD/long.pid")
    echo $((pid - 1)) >/proc/sys/kernel/ns_last_pid
    setsid bash -c "echo \$\$ >$ready.tmp; mv $ready.tmp $ready; exec sleep 30" &
    while [[ ! -s $ready ]]; do sleep 0.02; done
    [[ $(<"$ready") == "$pid" ]] || echo "bystander got $(<"$ready"), not $pid"
    echo "bystander $pid"
}
step "long ones"
together "one" long'
if [[ $(id -u) -ne 0 && -z ${CI:-} ]]; then
    echo "skip - a number reused after the foreground was reaped: needs root for a pid namespace"
else
    printf 'set -euo pipefail\nsource %q\nsteps_begin %q\n%s\n' "$steps" "$work/skipped" "$reused" \
        >"$work/reused.sh"
    status=0
    out=$(cd "$work" && timeout 60 unshare --pid --fork --kill-child --mount-proc \
        bash -c 'bash "$0"; echo "exit $?"; sleep 0.2; pgrep -x sleep >/dev/null && echo "bystander lives"' \
        "$work/reused.sh" 2>&1) || status=$?
    if [[ $out == *"exit 1"*"bystander lives"* && $out != *"bystander got"* &&
        $out == *'the step "bad one" alongside failed'* ]]; then
        pass "the summary after a failure alongside leaves the foreground's reused number alone"
    else
        fail "a number reused after the foreground was reaped" "status $status: $out"
    fi
fi

exit "$failed"
