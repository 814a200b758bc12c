#!/usr/bin/env bash
# Runs a command on the lab's router with the router's own files in place:
# a fresh tmpfs on /tmp holding resolv.conf.auto, and /lib/zone/zone_api.sh
# through an overlay on /lib (upper layer on that tmpfs). lab_router starts it
# in a mount namespace of its own, so all of it ends with the command and the
# machine's /tmp and /lib are never written.
#
#   router_exec.sh FILES_DIR OUTER_MOUNT_NS CMD [ARG]...
set -euo pipefail
files=$1
outer=$2
shift 2

if [[ $(readlink /proc/self/ns/mnt) == "$outer" ]]; then
    echo "router_exec.sh: not in a mount namespace of its own; refusing to mount" >&2
    exit 1
fi

lib=$(realpath /lib)
mount -t tmpfs -o mode=1777,size=16m lab-router-tmp /tmp
mkdir /tmp/.lib-upper /tmp/.lib-work
mount -t overlay -o "lowerdir=$lib,upperdir=/tmp/.lib-upper,workdir=/tmp/.lib-work" \
    lab-router-lib "$lib"
mkdir -p "$lib/zone"
cp "$files/zone_api.sh" "$lib/zone/zone_api.sh"
[[ -f $files/resolv.conf.auto ]] && cp "$files/resolv.conf.auto" /tmp/resolv.conf.auto
exec "$@"
