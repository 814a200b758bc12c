#!/usr/bin/env bash
# shellcheck disable=SC2317  # the edit_ functions are called by name
# The ABI check must see a real break. Copies of the library are built and
# checked against the 1.0.0 baseline: one with an added function must pass,
# and each of these breaks alone must fail, named in the report:
#   layout    a member put in front of struct dnsq_ctx
#   export    print_hostent renamed, so the export of 1.0.0 goes away
#   constant  DNSQ_MAX_ADDRS changed in the header
# The Debian symbols file of libdnsq1 must stop a package build alike: the
# copy without the export fails dpkg-gensymbols, the one with an addition
# passes it (where dpkg-dev is installed).
#   abi_break_test.sh SOURCE_DIR C_COMPILER CMAKE_GENERATOR
set -euo pipefail
src=$1 generator=$3
export CC=$2
if ! command -v abidiff >/dev/null; then
    echo "abidiff is missing (Debian: abigail-tools)"
    [[ -n ${CI:-} ]] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/src
failed=0
fail() { echo "FAIL - $*"; failed=1; }

# A fresh copy of the sources, changed by the case's edit.
prepare() {
    rm -rf "$copy" && mkdir "$copy"
    cp -r "$src/CMakeLists.txt" "$src/cmake" "$src/include" "$src/src" "$copy/"
    cp -r "$copy" "$work/pristine"
    "edit_$1"
    # An edit that no longer matches the sources would test nothing.
    if diff -r -q "$copy" "$work/pristine" >/dev/null; then
        rm -rf "$work/pristine"
        echo "the $1 edit found nothing to change"
        return 1
    fi
    rm -rf "$work/pristine"
}
edit_addition() {
    local first
    first=$(grep -rl 'extern "C"' "$copy/src" --include='*.cc' | sort | sed -n 1p)
    echo 'extern "C" __attribute__((visibility("default"))) int dnsq_abi_probe(void) { return 0; }' \
        >>"$first"
}
edit_layout() { sed -i 's/^typedef struct dnsq_ctx {$/&\n    int probe;/' "$copy/include/dnsq.h"; }
edit_export() {
    grep -rlw print_hostent "$copy/include" "$copy/src" --include='*.h' --include='*.cc' |
        xargs sed -i 's/\bprint_hostent\b/print_hostent2/g'
}
edit_constant() { sed -i 's/^#define DNSQ_MAX_ADDRS .*/#define DNSQ_MAX_ADDRS 512/' "$copy/include/dnsq.h"; }

# check CASE: builds the changed copy and runs the check on it; its status.
check() {
    local rc=0
    prepare "$1" || return 2
    # Debug: abidiff reads only the types, and -O0 builds fastest.
    cmake -S "$copy" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
        -DDNSQ_BUILD_TESTS=OFF -DDNSQ_BUILD_TOOLS=OFF >/dev/null
    cmake --build "$work/build" --target dnsq -j 2 >/dev/null
    "$src/abi/check.sh" "$work/build/src/libdnsq.so.1" "$copy/include" >"$work/report" 2>&1 || rc=$?
    sed 's/^/    /' "$work/report"
    return $rc
}

# symbols_check: the status of dpkg-gensymbols on the copy just built, as
# the package build runs it; 0 where there is no dpkg-gensymbols.
symbols_check() {
    command -v dpkg-gensymbols >/dev/null || return 0
    local rc=0
    dpkg-gensymbols -plibdnsq1 -v1.2.0-1 -c1 -I"$src/debian/libdnsq1.symbols" -O"$work/symbols" \
        -e"$work/build/src/libdnsq.so.1" >"$work/gensymbols" 2>&1 || rc=$?
    return $rc
}

rc=0
check addition || rc=$?
if ((rc != 0)); then
    fail "an added function fails the check (status $rc)"
elif ! grep -q 'dnsq_abi_probe' "$work/report"; then
    fail "the added function is not listed"
elif ! symbols_check; then
    fail "an added function fails dpkg-gensymbols: $(cat "$work/gensymbols")"
else
    echo "ok - an added function passes, and is listed"
fi

# case, then what the report must say about it (grep -E).
while read -r case want; do
    rc=0
    check "$case" || rc=$?
    if ((rc != 1)); then
        fail "$case: the check gave status $rc, expected 1"
    elif ! grep -qE "$want" "$work/report"; then
        fail "$case: the report does not say /$want/"
    elif [[ $case == export ]] && symbols_check; then
        fail "export: dpkg-gensymbols passes a library without print_hostent"
    else
        echo "ok - $case: the check fails and reports it"
    fi
done <<'CASES'
layout    struct dnsq_ctx' .*changed:$
export    \[D\] 'function void print_hostent\(
constant  ^  DNSQ_MAX_ADDRS 1024$
CASES
exit "$failed"
