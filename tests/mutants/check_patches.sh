#!/usr/bin/env bash
# Every mutant must apply to the tree as it stands without fuzz: a patch that
# needs fuzz mutates whatever its context now lands on, not what its name
# says. git apply takes none. Run from anywhere; lists each stale patch.
#   check_patches.sh [PATCH]...     (default: every *.patch here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
(($#)) || set -- "$here"/*.patch
stale=0
for patch in "$@"; do
    patch=$(realpath "$patch")
    if ! (cd "$top" && git apply --check "$patch" 2>/dev/null); then
        echo "stale mutant: ${patch#"$top"/} (make it again against the code as it is)" >&2
        stale=$((stale + 1))
    fi
done
((stale == 0)) || { echo "$stale mutant(s) no longer apply cleanly" >&2; exit 1; }
