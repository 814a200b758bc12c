#!/usr/bin/env bash
# Builds the test suite twice more and runs it:
#  - build-asan: the whole suite with AddressSanitizer, LeakSanitizer and
#    UndefinedBehaviorSanitizer (every finding is fatal);
#  - build-tsan: the tests that start threads (ctest label "threads", given
#    by dnsq_add_test's THREADS in tests/CMakeLists.txt), with ThreadSanitizer.
# The sandbox tests run in both, as they do in the plain build (root or user
# namespaces needed). Tests of the installed command (labels lab, install)
# are left to the plain build.
# Usage: tests/run-sanitizers.sh [asan|tsan]...   (default: both)
# Extra configure arguments may come in DNSQ_CMAKE_ARGS, the number of
# parallel jobs in DNSQ_JOBS (default: every core).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${DNSQ_JOBS:-$(nproc)}"
steps=("$@")
# shellcheck source=scripts/run_ctest.sh
source "$repo/scripts/run_ctest.sh"
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan)

configure() {  # build-dir sanitizers
    local extra
    read -r -a extra <<<"${DNSQ_CMAKE_ARGS:-}"
    cmake -S "$repo" -B "$repo/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDNSQ_WERROR=ON -DDNSQ_SANITIZE="$2" -DDNSQ_TEST_OPTIMIZE=-O0 "${extra[@]}" >/dev/null
}

run_asan() {
    configure build-asan address,undefined
    cmake --build "$repo/build-asan" -j "$jobs"
    ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_ctest "$repo/build-asan" -LE 'lab|install' -j "$jobs"
}

run_tsan() {
    configure build-tsan thread
    # Only those binaries are built: each test is named after its binary.
    local tests
    mapfile -t tests < <(ctest --test-dir "$repo/build-tsan" -N -L '^threads$' |
        sed -n 's/^ *Test *#[0-9]*: //p')
    if [ ${#tests[@]} -eq 0 ]; then
        echo "no tests labelled threads" >&2
        return 1
    fi
    cmake --build "$repo/build-tsan" -j "$jobs" --target "${tests[@]}"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        run_ctest "$repo/build-tsan" -L '^threads$' -j "$jobs"
}

for step in "${steps[@]}"; do
    case "$step" in
        asan) echo "== AddressSanitizer + UndefinedBehaviorSanitizer"; time run_asan ;;
        tsan) echo "== ThreadSanitizer"; time run_tsan ;;
        *) echo "unknown step: $step (asan, tsan)" >&2; exit 2 ;;
    esac
done
