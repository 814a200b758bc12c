# shellcheck shell=bash
# The steps of a long check (test.sh): the time of each, a job that runs
# some steps alongside the others, and at the end, also after a failure,
# every step's time, the total and the cases skipped. Source it (under
# set -euo pipefail), then:
#
#   steps_begin SKIPPED      arm the summary on EXIT; SKIPPED is the file of
#                            skipped cases (run_ctest's DNSQ_SKIPPED)
#   step NAME                a step in the foreground begins (the last ends)
#   step_end                 the last step ends
#   alongside_start LOG FUNCTION
#                            run FUNCTION in a job of its own, niced, its
#                            output to LOG; FUNCTION runs its steps through
#                            `timed NAME COMMAND...`
#   run COMMAND...           a foreground command while that job runs: if a
#                            step alongside fails meanwhile, COMMAND is
#                            stopped and the check ends at once, saying so
#   together NAME FUNCTION [NAME FUNCTION]...
#                            as run, for several functions at the same time,
#                            each in a group of its own, its output kept in
#                            a log and shown (with its time) once it ends;
#                            fails if one of them failed, once all have ended
#   alongside_wait           wait for the job; fail as above if it failed
#
# Bash 5.2 loses a trap whose signal arrives while a command substitution
# is parsed, so nothing here waits on a signal: `run` waits for whichever
# of COMMAND and the job ends first (wait -n).

_steps_names=()
_steps_seconds=()
_steps_name=""
_steps_began=0
_steps_started=$SECONDS
_steps_skipped=""
_steps_fg_pid=""
_alongside_pid=""
_alongside_log=""
_alongside_times=""
_alongside_read=0

_steps_minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

step_end() {
    [[ -n $_steps_name ]] || return 0
    local took=$((SECONDS - _steps_began))
    _steps_names+=("$_steps_name")
    _steps_seconds+=("$took")
    printf '=== %s: %s\n' "$_steps_name" "$(_steps_minutes "$took")"
    _steps_name=""
}

step() {
    step_end
    _steps_name=$*
    _steps_began=$SECONDS
    printf '\n=== %s\n' "$_steps_name"
}

# The times of the steps alongside that have ended, into the list (once).
_alongside_collect() {
    local seconds name
    ((!_alongside_read)) && [[ -n $_alongside_times && -f $_alongside_times ]] || return 0
    _alongside_read=1
    while IFS=$'\t' read -r seconds name; do
        _steps_names+=("$name (alongside)")
        _steps_seconds+=("$seconds")
    done <"$_alongside_times"
}

_steps_summary() {  # exit status
    local status=$1 i
    step_end
    _alongside_collect
    printf '\n=== time per step\n'
    for i in "${!_steps_names[@]}"; do
        printf '%8s  %s\n' "$(_steps_minutes "${_steps_seconds[i]}")" "${_steps_names[i]}"
    done
    printf '%8s  total%s\n' "$(_steps_minutes $((SECONDS - _steps_started)))" \
        "$( ((status == 0)) || echo ", failed")"
    if [[ -s $_steps_skipped ]]; then
        printf '\n=== skipped: %d cases (build: test: [case: ]reason)\n' "$(wc -l <"$_steps_skipped")"
        sed 's/^/  /' "$_steps_skipped"
    else
        printf '\n=== skipped: none\n'
    fi
}

# A job that is gone already is no failure of the summary's (set -e).
_steps_stop() {  # pid of a process group
    if [[ -n $1 ]]; then kill -TERM -- "-$1" 2>/dev/null || true; fi
}

_steps_on_exit() {
    local status=$1 pid
    for pid in $_steps_fg_pid; do _steps_stop "$pid"; done
    _steps_stop "$_alongside_pid"
    _steps_summary "$status"
}

steps_begin() {
    _steps_skipped=$1
    _steps_logs=$(dirname "$1")
    trap '_steps_on_exit $?' EXIT
}

# timed NAME COMMAND...: one step of the job alongside.
timed() {
    local name=$1 began=$SECONDS
    shift
    printf '%s\n' "$name" >"$_alongside_times.current"
    printf '\n=== %s\n' "$name"
    "$@"
    printf '%s\t%s\n' $((SECONDS - began)) "$name" >>"$_alongside_times"
}

alongside_start() {  # log function
    _alongside_log=$1
    _alongside_times=$1.times
    : >"$_alongside_times"
    rm -f "$_alongside_times.current"
    # A process group of its own, so that stopping it reaches all of it.
    set -m
    (
        renice -n 10 -p "$BASHPID" >/dev/null
        "$2"
    ) >"$_alongside_log" 2>&1 </dev/null &
    _alongside_pid=$!
    set +m
}

_alongside_failed() {  # status
    local what="a step"
    [[ -s $_alongside_times.current ]] && what="the step \"$(<"$_alongside_times.current")\""
    tail -n 80 "$_alongside_log"
    echo "$what alongside failed (exit $1; above, whole log: $_alongside_log): stopping" >&2
    exit 1
}

# The job alongside has ended with STATUS: fine, or the end of the check.
_alongside_ended() {
    _alongside_pid=""
    (($1 == 0)) || _alongside_failed "$1"
}

run() {
    local pid status which
    set -m
    "$@" </dev/null &
    pid=$!
    set +m
    _steps_fg_pid=$pid
    while [[ -n $_alongside_pid ]]; do
        status=0
        which=""
        wait -n -p which "$pid" "$_alongside_pid" || status=$?
        if [[ $which == "$_alongside_pid" ]]; then
            # Stopped first, so that nothing of it outlives the check.
            if ((status != 0)); then
                _steps_stop "$pid"
                wait "$pid" 2>/dev/null || true
                # Reaped: its number may be another's by the summary.
                _steps_fg_pid=""
            fi
            _alongside_ended "$status"
        elif [[ $which == "$pid" ]]; then
            _steps_fg_pid=""
            return "$status"
        fi
    done
    status=0
    wait "$pid" || status=$?
    _steps_fg_pid=""
    return "$status"
}

alongside_wait() {
    local status=0
    [[ -n $_alongside_pid ]] || return 0
    wait "$_alongside_pid" || status=$?
    _alongside_ended "$status"
}

together() {
    local -A name_of=() log_of=() began=()
    local pid status which failed=0
    while (($# >= 2)); do
        set -m
        "$2" >"$_steps_logs/$2.log" 2>&1 </dev/null &
        pid=$!
        set +m
        name_of[$pid]=$1
        log_of[$pid]=$_steps_logs/$2.log
        began[$pid]=$SECONDS
        shift 2
    done
    _steps_fg_pid="${!name_of[*]}"
    while ((${#name_of[@]} > 0)); do
        status=0
        which=""
        # shellcheck disable=SC2086 # none, or one pid
        wait -n -p which "${!name_of[@]}" $_alongside_pid || status=$?
        if [[ -n $_alongside_pid && $which == "$_alongside_pid" ]]; then
            if ((status != 0)); then
                for pid in "${!name_of[@]}"; do _steps_stop "$pid"; done
                wait "${!name_of[@]}" 2>/dev/null || true
                # Reaped: their numbers may be others' by the summary.
                _steps_fg_pid=""
            fi
            _alongside_ended "$status"
        elif [[ -n $which && -n ${name_of[$which]:-} ]]; then
            printf '\n=== %s (log: %s)\n' "${name_of[$which]}" "${log_of[$which]}"
            cat "${log_of[$which]}"
            printf '=== %s: %s%s\n' "${name_of[$which]}" "$(_steps_minutes $((SECONDS - began[$which])))" \
                "$( ((status == 0)) || echo ", failed (exit $status)")"
            _steps_names+=("${name_of[$which]}")
            _steps_seconds+=($((SECONDS - began[$which])))
            ((status == 0)) || failed=1
            unset "name_of[$which]"
            _steps_fg_pid="${!name_of[*]}"
        fi
    done
    return "$failed"
}
