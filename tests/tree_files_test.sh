#!/usr/bin/env bash
# The scripts list the tree's files through scripts/tree_files.sh (the
# format check, the package build's copy of the tree), also in a clone that
# another user owns, where a plain `git ls-files` stops at "dubious
# ownership". A small repository owned by nobody, with the helper in it.
#   tree_files_test.sh SOURCE_DIR
set -euo pipefail
src=$1
if [[ $(id -u) -ne 0 ]]; then
    [[ -n ${CI:-} ]] && { echo "FAIL - needs root to give the clone to another user"; exit 1; }
    echo "SKIP: needs root to give the clone to another user"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/clone
mkdir -p "$repo/scripts" "$repo/src"
cp "$src/scripts/tree_files.sh" "$repo/scripts/"
echo 'int main(void) { return 0; }' >"$repo/src/main.c"
git -C "$repo" init -q
git -C "$repo" add .
git -C "$repo" -c user.name=test -c user.email=test@example.test commit -qm files
echo 'untracked' >"$repo/src/new.h"
chown -R nobody: "$repo"
failed=0

# Else git trusts every repository on this machine, and the case shows nothing.
if git -C "$repo" ls-files >/dev/null 2>&1; then
    echo "FAIL - plain git ls-files works in the clone of another user; the case shows nothing"
    failed=1
fi
want=$'scripts/tree_files.sh\nsrc/main.c'
got=$(cd / && "$repo/scripts/tree_files.sh" 2>&1) || true
if [[ $got == "$want" ]]; then
    echo "ok - the tree's files, in a clone of another user"
else
    echo "FAIL - tree_files.sh in a clone of another user printed: $got"
    failed=1
fi
got=$("$repo/scripts/tree_files.sh" --others --exclude-standard -- '*.h' 2>&1) || true
if [[ $got == src/new.h ]]; then
    echo "ok - with git's arguments: the untracked header"
else
    echo "FAIL - tree_files.sh --others printed: $got"
    failed=1
fi
exit "$failed"
