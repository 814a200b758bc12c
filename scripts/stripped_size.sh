#!/usr/bin/env bash
# The size in bytes of a library once stripped, as a router image carries it.
#   stripped_size.sh LIBRARY [TARGET]
# TARGET (a toolchain's triplet) picks TARGET-strip, where that is
# installed; the host's strip otherwise (natively, and for musl, whose
# binaries the host's binutils read).
set -euo pipefail
lib=$(readlink -f "$1")
strip="strip"
[[ -n ${2:-} ]] && command -v "$2-strip" >/dev/null && strip=$2-strip
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
"$strip" --strip-all -o "$copy" "$lib"
stat -c %s "$copy"
