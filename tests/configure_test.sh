#!/usr/bin/env bash
# A user who only builds and installs needs no GoogleTest: configured with
# the defaults on a machine without it, the tree comes without tests after a
# one-line note, on the first run and on later ones. Asked for with
# -DDNSQ_BUILD_TESTS=ON, the tests still need it and the configure fails.
# GoogleTest is hidden from the configure, installed and as source.
#   configure_test.sh SOURCE_DIR GENERATOR C_COMPILER CXX_COMPILER
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL - $*"; failed=1; }
pass() { echo "ok - $*"; }

# configure DIR [ARG]...: its status; its standard error in DIR.err.
configure() {
    local dir=$work/$1 rc=0
    shift
    cmake -S "$src" -B "$dir" -G "$2" -DCMAKE_C_COMPILER="$3" -DCMAKE_CXX_COMPILER="$4" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DDNSQ_GTEST_SOURCE="$work/no-such-source" \
        "${@:5}" >"$dir.out" 2>"$dir.err" || rc=$?
    return $rc
}
set -- "$src" "$2" "$3" "$4"

for run in first again; do
    rc=0
    configure plain "$@" || rc=$?
    notes=$(grep -c . "$work/plain.err" || true)
    tests=$(ctest --test-dir "$work/plain" -N 2>/dev/null | sed -n 's/^Total Tests: //p')
    if ((rc != 0)); then
        fail "$run default configure without GoogleTest failed: $(cat "$work/plain.err")"
    elif ((notes != 1)) || ! grep -q GoogleTest "$work/plain.err"; then
        fail "$run default configure: want one line about GoogleTest, got: $(cat "$work/plain.err")"
    elif [[ $tests != 0 ]]; then
        fail "$run default configure without GoogleTest has ${tests:-no list of} tests"
    else
        pass "$run default configure without GoogleTest: no tests, one note"
    fi
done

rc=0
configure asked "$@" -DDNSQ_BUILD_TESTS=ON || rc=$?
if ((rc == 0)); then
    fail "-DDNSQ_BUILD_TESTS=ON without GoogleTest configured"
else
    pass "-DDNSQ_BUILD_TESTS=ON without GoogleTest fails"
fi
exit "$failed"
