#!/usr/bin/env bash
# Builds the test suite twice more and runs it:
#  - build-asan: the whole suite with AddressSanitizer, LeakSanitizer and
#    UndefinedBehaviorSanitizer (every finding is fatal);
#  - build-tsan: the tests that start threads, with ThreadSanitizer.
# The sandbox tests run in both, as they do in the plain build (root or user
# namespaces needed). Tests of the installed command (labels lab, install)
# are left to the plain build.
# Usage: tests/run-sanitizers.sh [asan|tsan]...   (default: both)
# Extra configure arguments may come in DNSQ_CMAKE_ARGS.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=(asan tsan)

configure() {  # build-dir sanitizers
    local extra
    read -r -a extra <<<"${DNSQ_CMAKE_ARGS:-}"
    cmake -S "$repo" -B "$repo/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDNSQ_WERROR=ON -DDNSQ_SANITIZE="$2" "${extra[@]}" >/dev/null
}

# Tests whose binaries start threads: those with a scripted server or threads
# of their own. The allocator interposer can't live beside ThreadSanitizer.
threaded_tests() {
    grep -lE 'ScriptedServer|std::(j?thread|async)|pthread_create' "$repo"/tests/*_test.cc |
        xargs -n1 basename | sed 's/\.cc$//' | grep -vx 'alloc_failure_test' | sort
}

run_asan() {
    configure build-asan address,undefined
    cmake --build "$repo/build-asan" -j "$jobs"
    ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --test-dir "$repo/build-asan" -LE 'lab|install' -j "$jobs" \
        --output-on-failure --no-tests=error
}

run_tsan() {
    configure build-tsan thread
    # Only those this configuration builds (some need the command, say).
    local known
    known="$(ctest --test-dir "$repo/build-tsan" -N | sed -n 's/^ *Test *#[0-9]*: //p')"
    mapfile -t tests < <(threaded_tests | grep -Fxf <(echo "$known"))
    if [ ${#tests[@]} -eq 0 ]; then
        echo "no threaded tests found" >&2
        return 1
    fi
    cmake --build "$repo/build-tsan" -j "$jobs" --target "${tests[@]}"
    local regex
    regex="^($(IFS='|'; echo "${tests[*]}"))\$"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir "$repo/build-tsan" -R "$regex" -j "$jobs" \
        --output-on-failure --no-tests=error
}

for step in "${steps[@]}"; do
    case "$step" in
        asan) echo "== AddressSanitizer + UndefinedBehaviorSanitizer"; time run_asan ;;
        tsan) echo "== ThreadSanitizer"; time run_tsan ;;
        *) echo "unknown step: $step (asan, tsan)" >&2; exit 2 ;;
    esac
done
