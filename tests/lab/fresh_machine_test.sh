#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# On a machine where no network namespace was ever added, /run/netns is no
# mount point, or not there at all; the first `ip netns add` creates it and
# binds it onto itself, and iproute2 never takes that back. A lab raised
# there must leave it as it found it. Such machines are made here from this
# one, each in a private mount namespace with an empty tmpfs on /run, where
# nothing of it reaches the machine and no other lab's namespaces show:
#   unmounted  /run/netns a plain directory (how a fresh machine was found
#              to fail, with the first mount left behind)
#   absent     no /run/netns at all, as after boot
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root

if [[ ${1:-} != --inside ]]; then
    status=0
    for how in unmounted absent; do
        unshare --mount --propagation private bash "$0" --inside "$how" || status=1
    done
    exit "$status"
fi

how=$2
# The machine's own /run/netns mount first (lazily: other labs' namespaces
# may sit below it), so that no hidden entry for the path is left in the
# mount table to tell the lab it is mounted.
while mountpoint -q /run/netns; do umount -l /run/netns; done
mount -t tmpfs -o mode=0755 lab-fresh-run /run
[[ $how == unmounted ]] && mkdir /run/netns
before=$(cat /proc/self/mounts)
present() { if [[ -e /run/netns ]]; then echo there; else echo absent; fi; }
netns_dir=$(present)

lab_up
expect_lookup "$how: a lookup" 198.51.100.11 0 500 -d wan1dev www.example.test
lab_down

after=$(cat /proc/self/mounts)
if [[ $after == "$before" ]]; then
    pass "$how: the lab leaves the mount table as it found it"
else
    fail "$how: the mount table after the lab" "$(diff <(echo "$before") <(echo "$after") | sed 1d)"
fi
if [[ $(present) == "$netns_dir" ]]; then
    pass "$how: the lab leaves the directory /run/netns as it found it ($netns_dir)"
else
    fail "$how: the directory /run/netns" "$(present) after the lab, $netns_dir before it"
fi
lab_verdict
