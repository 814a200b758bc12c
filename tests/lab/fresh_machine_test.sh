#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# On a machine where no network namespace was ever added, /run/netns is no
# mount point, or not there at all; the first `ip netns add` creates it and
# binds it onto itself, and iproute2 never takes that back. The labs must
# leave it as they found it, however they overlap (lab.sh: the last one out
# takes back the mount a lab made). Such machines are made here from this
# one, each in a private mount namespace with an empty tmpfs on /run, where
# nothing of it reaches the machine and no other run's labs show:
#   absent     no /run/netns at all, as after boot: the whole lab label of
#              BUILD_DIR runs there (its labs overlap: lab_machine_state
#              raises two beside its own), with its labs' state and its
#              ctest logs apart from the run outside (LAB_TMPDIR_INNER, and
#              a tmpfs on BUILD_DIR/Testing)
#   unmounted  /run/netns a plain directory: one lab
#   mounted    /run/netns bound onto itself, as iproute2 leaves it: one lab,
#              and the mount stays
#
#   fresh_machine_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root

if [[ ${1:-} != --inside ]]; then
    build=$(cd "$1" && pwd)
    status=0
    for how in absent unmounted mounted; do
        unshare --mount --propagation private bash "$0" --inside "$how" "$build" || status=1
    done
    exit "$status"
fi

how=$2
build=$3
# The machine's own /run/netns mount first (lazily: other labs' namespaces
# may sit below it), so that no hidden entry for the path is left in the
# mount table to tell the lab it is mounted.
while mountpoint -q /run/netns; do umount -l /run/netns; done
mount -t tmpfs -o mode=0755 lab-fresh-run /run
case $how in
unmounted) mkdir /run/netns ;;
mounted) mkdir /run/netns && mount --bind /run/netns /run/netns ;;
esac

if [[ $how == absent ]]; then
    # A plain directory, not a mount: the router's overlay on /tmp shows
    # only what is on disk below it, and a build tree may be under /tmp.
    inner=$build/tests/lab/fresh-machine
    rm -rf "$inner"
    mkdir -p "$inner" "$build/Testing"
    trap 'rm -rf "$inner"' EXIT
    mount -t tmpfs lab-fresh-logs "$build/Testing"
fi
before=$(cat /proc/self/mounts)
present() { if [[ -e /run/netns ]]; then echo there; else echo absent; fi; }
netns_dir=$(present)

if [[ $how == absent ]]; then
    out=$(LAB_TMPDIR_INNER=$inner ctest --test-dir "$build" --output-on-failure -L '^lab$' 2>&1) &&
        rc=0 || rc=$?
    if ((rc == 0)); then
        pass "$how: the whole lab label ($(grep -c ' Passed ' <<<"$out") tests)"
    else
        fail "$how: the lab label" "ctest exit $rc:"$'\n'"$out"
    fi
    # Their skipped cases, for test.sh's list.
    # shellcheck source=../../scripts/run_ctest.sh
    source "$here/../../scripts/run_ctest.sh"
    skipped_cases lab "$build/Testing/Temporary/LastTest.log" | sed 's/^/skip - /'
else
    lab_up
    expect_lookup "$how: a lookup" 198.51.100.11 0 500 -d wan1dev www.example.test
    lab_down
fi

after=$(cat /proc/self/mounts)
if [[ $after == "$before" ]]; then
    pass "$how: the labs leave the mount table as they found it"
else
    fail "$how: the mount table after the labs" "$(diff <(echo "$before") <(echo "$after") | sed 1d)"
fi
if [[ $(present) == "$netns_dir" ]]; then
    pass "$how: the labs leave the directory /run/netns as they found it ($netns_dir)"
else
    fail "$how: the directory /run/netns" "$(present) after the labs, $netns_dir before them"
fi
lab_verdict
