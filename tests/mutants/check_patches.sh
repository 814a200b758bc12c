#!/usr/bin/env bash
# Every mutant must apply to the tree as it stands without fuzz: a patch that
# needs fuzz mutates whatever its context now lands on, not what its name
# says. git apply takes none. Run from anywhere; lists each stale patch.
#   check_patches.sh [--index] [PATCH]...     (default: every *.patch here)
# --index: against git's index, what is committed or staged, not the files
# (the suite's check: a tree with a mutant applied still checks the same).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
against=()
if [[ ${1:-} == --index ]]; then
    against=(--cached)
    shift
fi
(($#)) || set -- "$here"/*.patch
stale=0
for patch in "$@"; do
    patch=$(realpath "$patch")
    if ! (cd "$top" && git apply "${against[@]}" --check "$patch" 2>/dev/null); then
        echo "stale mutant: ${patch#"$top"/} (make it again against the code as it is)" >&2
        stale=$((stale + 1))
    fi
done
((stale == 0)) || { echo "$stale mutant(s) no longer apply cleanly" >&2; exit 1; }
