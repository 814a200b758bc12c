#!/usr/bin/env bash
# Every whole program among the manual pages' examples (an .EX block with a
# main) builds against the tree's header and the built library, warnings as
# errors, so that an example can't fall behind the interface.
#   man_examples_test.sh SOURCE_DIR C_COMPILER LIBRARY
set -euo pipefail
src=$1 cc=$2 lib=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL - $*"; failed=1; }

# The blocks between .EX and .EE, each in a file of its own, with the roff
# escapes the pages use turned back into C.
extract() {
    awk -v out="$work/$(basename "$1")" '
        /^\.EX/ { n++; file = out "." n ".c"; inside = 1; next }
        /^\.EE/ { inside = 0; close(file); next }
        inside  { print > file }' "$1"
    for block in "$work/$(basename "$1")".*.c; do
        [[ -e $block ]] || continue
        sed -i 's/\\-/-/g; s/\\(aq/'"'"'/g; s/\\(dq/"/g; s/\\e/\\/g' "$block"
        grep -q '^int main' "$block" || rm "$block"
    done
}

for page in "$src"/man/man[0-9]/*.[0-9]; do
    extract "$page"
done
programs=("$work"/*.c)
[[ -e ${programs[0]} ]] || fail "no example program found in $src/man"
for program in "${programs[@]}"; do
    [[ -e $program ]] || continue
    name=${program##*/}
    if ! "$cc" -Wall -Wextra -Werror -I"$src/include" "$program" "$lib" -o "$work/a.out" \
        >"$work/log" 2>&1; then
        fail "the example in ${name%.*.c} does not build:"$'\n'"$(cat "$work/log")"
    fi
done
((failed == 0)) && echo "ok - the example programs build"
exit $failed
