#!/usr/bin/env bash
# No script of the tree pipes into a reader that may leave before its input
# ends (grep -q, -l or -m; head): the writer then dies of SIGPIPE, which
# pipefail turns into a failure, now and then, as the timing falls. Such a
# reader is given the whole text instead (a here-string, or a variable).
#   early_exit_pipes_test.sh SOURCE_DIR
set -euo pipefail
top=$(cd "$1" && pwd)
if ! "$top/scripts/tree_files.sh" --error-unmatch test.sh >/dev/null 2>&1; then
    [[ -n ${CI:-} ]] && { echo "FAIL - needs the tree's git checkout to list its scripts"; exit 1; }
    echo "SKIP: needs the tree's git checkout to list its scripts"
    exit 77
fi
mapfile -t -d '' files < <("$top/scripts/tree_files.sh" -z -- '*.sh' 'test.sh' 'demo.sh' '.ci/*' \
    'debian/rules')
found=$(
    cd "$top"
    # A line that ends in | goes on on the next one.
    awk '
        FNR == 1 { carried = "" }
        {
            line = carried $0
            carried = ""
            if (line ~ /\|[[:space:]]*$/) { carried = line " "; next }
            if (line ~ /^[[:space:]]*#/) next
            if (line ~ /(^|[^|])\|[[:space:]]*(grep[[:space:]]+([^|]*[[:space:]])?-[[:alnum:]]*[qlm]|head([[:space:]]|$))/)
                print FILENAME ":" FNR ": " line
        }' "${files[@]}"
)
if [[ -n $found ]]; then
    echo "FAIL - pipes into a reader that may leave early:"
    echo "$found"
    exit 1
fi
echo "ok - no pipe into grep -q/-l/-m or head in ${#files[@]} scripts"
