#!/usr/bin/env bash
# The soak's own yardstick: plants each fault below in a scratch copy of the
# tree, builds it, runs the soak for SECONDS (60, as CI) and shows whether
# the soak failed, and by which checks. A fault it lets pass is a hole in
# the soak. Not run by CI (a minute and more per fault); its results are in
# README.md.
#
#   planted_faults.sh [SECONDS] [NAME]...    (default: every fault listed)
#
# Run as root, like the lab. Each fault is a patch: planted/NAME.patch, or
# ../../mutants/NAME.patch where the unit tests' round already has it.
# JOBS: how many soaks run at once, each in a scratch tree of its own (1:
# the soak's time bounds are for a machine it mostly has to itself, though
# they stretch with the lag they measure). DNSQ_PLANTED_KEEP=1 keeps the
# scratch trees. Exit status 0 when the unchanged tree passed and every
# fault was caught.
{
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
seconds=${1:-60}
(($#)) && shift
jobs=${JOBS:-1}
faults=("$@")
if ((${#faults[@]} == 0)); then
    faults=(
        header-id-low-byte-only         # the ID compared on its low byte only
        id-high-byte-only               # ... on its high byte only
        query-reply-to-any-id           # the ID not compared at all
        query-question-not-compared     # the question check removed
        deadline-restarts-on-junk       # each datagram that is not the reply restarts the wait
        wait-gives-up-at-a-tenth        # the wait ends at a tenth of its timeout
        wait-gives-up-late              # ... at half as long again (the time bound)
        wait-never-times-out            # the wait ends only with a datagram (the watchdog)
        primary-never-asked             # the lookup goes straight to the secondary
        many-records-ignored            # a reply with more than one A record gives no address
        walk-stops-at-first-record      # only the first address kept
        socket-left-open-after-timeout  # a socket leaked on one path
        shell-not-waited                # the zone script's shell never reaped
        nxdomain-leaks-16-bytes         # 16 bytes lost per NXDOMAIN
        entry-name-not-freed            # hostent_free leaves the name behind
        api-no-cancel-guard-for-lookups # a cancel acts inside the lookup
        api-no-cancel-guard-for-pair-send # ... inside the pair's send
    )
fi
patch_of() {
    local f
    for f in "$here/planted/$1.patch" "$here/../../mutants/$1.patch"; do
        [[ -f $f ]] && { echo "$f"; return 0; }
    done
    return 1
}
for name in "${faults[@]}"; do
    patch_of "$name" >/dev/null || { echo "no patch for $name" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/var/tmp}/dnsq-planted.XXXXXX")
[[ -n ${DNSQ_PLANTED_KEEP:-} ]] || trap 'rm -rf "$scratch"' EXIT
echo "scratch trees in $scratch, $jobs at a time, ${seconds} s per soak"

# copy_tree DIR: the tree as it stands, untracked files too.
copy_tree() {
    mkdir -p "$1"
    (cd "$repo" && git ls-files -z -co --exclude-standard |
        while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
        tar --null -T - -cf -) | tar -C "$1" -xf -
}

# soak SLOT NAME: one soak in the slot's tree; prints the verdict line.
soak() {
    local tree=$scratch/$1/tree build=$scratch/$1/build name=$2 log rc=0 failed
    log=$scratch/$1/$name.log
    LAB_TMPDIR=$build/tests/lab SOAK_DRIVER=$build/tests/lab/soak/soak_driver \
        SOAK_PROXY=$build/tests/lab/soak/soak_proxy CI=true \
        bash "$tree/tests/lab/soak/soak_test.sh" "$seconds" >"$log" 2>&1 || rc=$?
    # The checks that failed, in short; a driver that died says how.
    failed=$(sed -nE 's/^FAIL - soak driver: exit ([0-9]+).*/\1/p' "$log")
    if [[ -n $failed ]] && ((failed > 128)); then
        failed="the driver died of signal $((failed - 128))"
    else
        failed=$(sed -nE 's/^FAIL - ([^:]*).*/\1/p' "$log" |
            grep -v '^soak driver$\|^paths$\|^a lookup outstanding' | sort -u | paste -sd';' -)
        grep -q '^FAIL - a lookup outstanding' "$log" && failed="the watchdog;$failed"
    fi
    if [[ $name == unchanged ]]; then
        printf '%-34s %s\n' "$name" "$( ((rc == 0)) && echo "passed" || echo "FAILED: $failed")"
    elif ((rc != 0)); then
        printf '%-34s caught      %s\n' "$name" "$failed"
    else
        printf '%-34s NOT caught\n' "$name"
    fi
}

# run_slot SLOT NAME...: builds the slot's tree once, then soaks each fault.
run_slot() {
    local slot=$1 tree build name patch
    shift
    tree=$scratch/$slot/tree
    build=$scratch/$slot/build
    copy_tree "$tree"
    if ! cmake -S "$tree" -B "$build" -G Ninja -DDNSQ_BUILD_TESTS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/$slot/configure.log" 2>&1 ||
        ! cmake --build "$build" -j4 >"$scratch/$slot/build.log" 2>&1; then
        echo "slot $slot: the unchanged tree does not build (see $scratch/$slot)"
        return 1
    fi
    for name in "$@"; do
        if [[ $name == unchanged ]]; then
            soak "$slot" unchanged
            continue
        fi
        patch=$(patch_of "$name")
        if ! patch -d "$tree" -p1 -F0 -s <"$patch" >/dev/null 2>&1; then
            printf '%-34s stale (the patch no longer applies)\n' "$name"
            continue
        fi
        if cmake --build "$build" -j4 >"$scratch/$slot/$name.build.log" 2>&1; then
            soak "$slot" "$name"
        else
            printf '%-34s no-build\n' "$name"
        fi
        patch -d "$tree" -p1 -R -s <"$patch"
    done
}

# The unchanged tree first in every slot: a kill says nothing if it fails.
declare -a share
for i in "${!faults[@]}"; do share[i % jobs]+=" ${faults[i]}"; done
for ((slot = 0; slot < jobs; slot++)); do
    # shellcheck disable=SC2086 # the share is a list of names
    run_slot "$slot" unchanged ${share[slot]:-} >"$scratch/$slot.results" 2>&1 &
done
wait
results=$(cat "$scratch"/*.results)
echo "$results"
! grep -q 'FAILED\|NOT caught\|stale\|no-build\|does not build' <<<"$results"
exit $?
}
