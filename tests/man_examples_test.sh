#!/usr/bin/env bash
# Every whole program among the manual pages' examples (an .EX block with a
# main), and the README's, builds against the tree's header and the built
# library as strict C11 with warnings as errors, so that an example can't
# fall behind the interface, nor lean on a declaration that only the C
# library's default feature macros give (hstrerror, say).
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
# The README's example, its one C block.
# shellcheck disable=SC2016
sed -n '/^```c$/,/^```$/{/^```/d;p}' "$src/README.md" >"$work/README.md.1.c"
[[ -s $work/README.md.1.c ]] || fail "no C example in README.md"
programs=("$work"/*.c)
[[ -e ${programs[0]} ]] || fail "no example program found in $src/man"
for program in "${programs[@]}"; do
    [[ -e $program ]] || continue
    name=${program##*/}
    if ! "$cc" -std=c11 -Wall -Wextra -Werror -I"$src/include" "$program" "$lib" -o "$work/a.out" \
        >"$work/log" 2>&1; then
        fail "the example in ${name%.*.c} does not build:"$'\n'"$(cat "$work/log")"
    fi
done
# musl, the router's C library, hides more under strict C (h_errno too):
# the same programs compile over its headers, where it is installed.
if command -v musl-gcc >/dev/null; then
    for program in "${programs[@]}"; do
        [[ -e $program ]] || continue
        name=${program##*/}
        if ! musl-gcc -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$src/include" \
            "$program" >"$work/log" 2>&1; then
            fail "the example in ${name%.*.c} does not compile with musl:"$'\n'"$(cat "$work/log")"
        fi
    done
else
    echo "note: no musl-gcc (apt-get install musl-tools): built against this C library only"
fi
((failed == 0)) && echo "ok - the example programs build"
exit $failed
