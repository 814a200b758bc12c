#!/usr/bin/env bash
# The manual pages, as installed from the tree:
# - every page passes mandoc's lint without a warning;
# - a page names itself in its NAME section, and lies in the directory of
#   the section its .TH line gives;
# - a link is one .so line, and leads to a page that names the link;
# - a reference to one of the project's pages leads to a page in the tree;
# - every function in the symbols file has a page or a link of its name.
#   man_pages_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failed=0
fail() { echo "FAIL - $*"; failed=1; }

if ! command -v mandoc >/dev/null; then
    echo "mandoc is not installed (apt-get install mandoc)"
    [[ -n ${CI:-} ]] && exit 1
    exit 77
fi

pages=(man/man[0-9]/*.[0-9] tools/dnsq.1)
exports=$(sed -n 's/^ \([A-Za-z0-9_]*\)@Base .*/\1/p' debian/libdnsq1.symbols)
[[ -n $exports ]] || fail "no exports read from debian/libdnsq1.symbols"

# The names on the first line of a NAME section ("a, b \- what"), one a line.
names_of() {
    sed -n '/^\.SH NAME/{n;p;q}' "$1" | sed 's/ \\- .*//; s/\\-/-/g' | tr -s ', ' '\n\n'
}
names() { grep -qxF -- "$2" <<<"$(names_of "$1")"; }

# Where a page of the project lives, by name and section.
page_path() {
    local in_man=man/man$2/$1.$2
    [[ -f $in_man ]] && echo "$in_man" && return
    [[ -f tools/$1.$2 ]] && echo "tools/$1.$2"
}

for page in "${pages[@]}"; do
    file=${page##*/}
    name=${file%.*}
    section=${file##*.}
    if [[ $(head -c 4 "$page") == ".so " ]]; then
        target=$(sed -n '1s/^\.so //p' "$page")
        if [[ $(wc -l <"$page") -ne 1 ]]; then
            fail "$page: a link holds its .so line and nothing else"
        elif [[ ! -f man/$target ]]; then
            fail "$page: links to $target, which is not in man/"
        elif ! names "man/$target" "$name"; then
            fail "$page: links to $target, whose NAME section doesn't name $name"
        fi
        continue
    fi
    lint=$(mandoc -Tlint -Wwarning "$page" 2>&1) || true
    [[ -z $lint ]] || fail "$page: mandoc -Tlint warns:"$'\n'"$lint"
    names "$page" "$name" || fail "$page: its NAME section doesn't name $name"
    th=$(sed -n 's/^\.TH [^ ]* \([^ ]*\) .*/\1/p' "$page")
    [[ $th == "$section" ]] || fail "$page: .TH gives section '$th', the file name $section"
    case $page in
    man/*) [[ ${page%/*} == "man/man$section" ]] || fail "$page: not in man/man$section" ;;
    esac
done

# References are "name (N)" in .BR/.IR lines; the project's own are those to
# an export or to a name that begins with dnsq.
refs=$(awk '/^\.[BI]R / {
        for (i = 3; i <= NF; i++)
            if ($i ~ /^"?\([0-9]\)/) { match($i, /[0-9]/); print FILENAME, $(i - 1), substr($i, RSTART, 1) }
    }' "${pages[@]}" | sort -u)
while read -r page name section; do
    name=${name//\\-/-}
    [[ $name == dnsq* ]] || grep -qxF -- "$name" <<<"$exports" || continue
    [[ -n $(page_path "$name" "$section") ]] || fail "$page: refers to $name($section), which has no page"
done <<<"$refs"

for fn in $exports; do
    [[ -f man/man3/$fn.3 ]] || fail "$fn is exported but has no page or link man/man3/$fn.3"
done

((failed == 0)) && echo "ok - ${#pages[@]} pages and links"
exit $failed
