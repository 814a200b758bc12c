#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A lab leaves nothing behind however its script ends: normally, through a
# failing command, by SIGTERM, or by Ctrl-C in the middle of a lookup.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root

# The lab script of one case: raises a lab with a silent server, writes its
# state directory and namespace ids to the report file, then ends as told.
# shellcheck disable=SC2016
lab_script='
set -euo pipefail
source "$0"
lab_up
lab_start_scripted 1 203.0.113.53 --silent
{
    echo "$LAB_DIR"
    for ns in "${LAB_NAMESPACES[@]}"; do ip netns exec "$ns" readlink /proc/self/ns/net; done
} >"$2.tmp"
mv "$2.tmp" "$2"
case $1 in
exit) exit 0 ;;
fail) false ;;
term) while :; do sleep 0.05; done ;;
ctrl-c) lab_router "$LAB_LOOKUP" -d wan1dev -s 203.0.113.53 -t 60000 www.example.test ;;
esac
echo "not reached" >&2
exit 9
'

# Job control gives each case its own process group, in which SIGINT is not
# ignored, so that Ctrl-C can be sent to all of it.
set -m

# run_case HOW STATUS: the case's lab script must end with STATUS, and
# nothing of its lab may remain.
run_case() {
    local how=$1 status=$2 report=$LAB_TMPDIR/teardown.$1 pid rc=0
    local dir ids procs leftovers=""
    rm -f "$report"
    bash -c "$lab_script" "$here/lab.sh" "$how" "$report" &
    pid=$!
    lab_wait_file "$report" 30 || true
    # Signals go once the script is past its command substitutions (bash
    # 5.2 loses a trap whose signal arrives while one is parsed, lab.sh).
    case $how in
    term) kill -TERM "$pid" ;;
    ctrl-c)
        sleep 0.3 # the lookup is waiting for the silent server by now
        kill -INT -- "-$pid"
        ;;
    esac
    lab_wait_end "$pid" 10 || rc=$?
    if ((rc == 124)); then
        fail "lab ended by $how" "its script still ran 10 s later (killed)"
        _lab_sweep_stale "$LAB_TMPDIR"
        return
    fi

    if [[ ! -e $report ]]; then
        fail "lab ended by $how" "the lab did not come up (exit $rc)"
        return
    fi
    dir=$(sed -n 1p "$report")
    ids=$(sed -n '2,$p' "$report")
    rm -f "$report"
    [[ $rc == "$status" ]] || leftovers+=" exit status $rc, expected $status;"
    [[ ! -e $dir ]] || leftovers+=" state directory $dir;"
    grep -q "^dnsq-lab-$pid-" <<<"$(ip netns list)" && leftovers+=" namespaces;"
    grep -qE "dnsq-lab-$pid-|lab-router-" /proc/self/mounts && leftovers+=" mounts;"
    # Processes in one of its namespaces, or with its directory in their
    # arguments (the pattern is not that text itself, so grep can't match itself).
    procs=$(
        find /proc/[0-9]*/ns/net -maxdepth 0 -printf '%p %l\n' 2>/dev/null |
            awk -v ids="$ids" 'BEGIN { n = split(ids, a, "\n"); for (i = 1; i <= n; i++) ns[a[i]] = 1 }
                               $2 in ns { print $1 }'
        grep -lsaE -- "${dir//./[.]}" /proc/[0-9]*/cmdline
    ) || true
    [[ -z $procs ]] || leftovers+=" processes $(tr '\n' ' ' <<<"$procs");"
    if [[ -z $leftovers ]]; then
        pass "lab ended by $how leaves nothing behind"
    else
        fail "lab ended by $how" "left:$leftovers"
    fi
}

run_case exit 0
run_case fail 1
run_case term 143
run_case ctrl-c 130

lab_verdict
