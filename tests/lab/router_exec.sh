#!/usr/bin/env bash
# Runs a command on the lab's router with the router's own files in place:
# /tmp/resolv.conf.auto and /lib/zone/zone_api.sh, each through an overlay
# whose upper layer is on a scratch tmpfs, so that the machine's /tmp and
# /lib are never written and their files at those paths never seen. The rest
# of /tmp stays visible, for build trees that live there. lab_router starts
# this in a mount namespace of its own: all of it ends with the command.
#
#   router_exec.sh FILES_DIR OUTER_MOUNT_NS CMD [ARG]...
#
# FILES_DIR holds resolv.conf.auto (absent: the router has none), zone_api.sh
# and an empty directory mnt/ for the scratch tmpfs.
set -euo pipefail
files=$1
outer=$2
shift 2

if [[ $(readlink /proc/self/ns/mnt) == "$outer" ]]; then
    echo "router_exec.sh: not in a mount namespace of its own; refusing to mount" >&2
    exit 1
fi

# overlay_on DIR NAME: DIR writable here, its changes kept on the scratch.
overlay_on() {
    mkdir "$scratch/$2-upper" "$scratch/$2-work"
    mount -t overlay -o "lowerdir=$1,upperdir=$scratch/$2-upper,workdir=$scratch/$2-work" \
        "lab-router-$2" "$1"
}

scratch=$files/mnt
mount -t tmpfs -o mode=0700,size=16m lab-router-scratch "$scratch"
lib=$(realpath /lib)
overlay_on "$lib" lib
mkdir -p "$lib/zone"
cp "$files/zone_api.sh" "$lib/zone/zone_api.sh"
# The files stay readable when they are under /tmp: the overlay shows the
# lower layer, where they are (only the scratch tmpfs drops out of sight).
overlay_on /tmp tmp
if [[ -f $files/resolv.conf.auto ]]; then
    cp "$files/resolv.conf.auto" /tmp/resolv.conf.auto
else
    rm -f /tmp/resolv.conf.auto
fi
exec "$@"
