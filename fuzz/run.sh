#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers over the library too) and runs them all at once, each for a
# bounded time over a scratch copy of its corpus. Fails on any finding; the
# input that caused it is left in build-fuzz/findings/<target>/.
# Usage: fuzz/run.sh [seconds per target, default 60]
# Needs clang and libFuzzer (Debian: clang and the libclang-rt-N-dev of its
# major version).
set -euo pipefail

seconds="${1:-60}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build-fuzz"
targets=$(sed -n 's/^set(DNSQ_FUZZ_TARGETS \(.*\))$/\1/p' "$repo/fuzz/targets.cmake")

CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDNSQ_WERROR=ON \
    -DDNSQ_BUILD_FUZZ=ON -DDNSQ_BUILD_TESTS=OFF -DDNSQ_BUILD_TOOLS=OFF \
    -DDNSQ_SANITIZE=address,undefined >/dev/null
fuzzers=()
for t in $targets; do fuzzers+=("${t}_fuzzer"); done
cmake --build "$build" --target "${fuzzers[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# One process per target, all at the same time: each has its own time bound.
declare -A pids=()
# Interrupted, the script takes its fuzzers along.
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for t in $targets; do
    work="$build/work/$t"
    findings="$build/findings/$t"
    rm -rf "$work" && mkdir -p "$work" "$findings"
    # New inputs go to the scratch directory; the repository's corpus stays
    # as it is, and is read as the initial inputs.
    "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
        "$work" "$repo/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
    pids[$t]=$!
done
echo "== $targets: ${seconds}s, at the same time"
failed=0
for t in $targets; do
    if ! wait "${pids[$t]}"; then
        echo "FAILED: $t (log: $build/$t.log, inputs: $build/findings/$t/)"
        tail -n 40 "$build/$t.log"
        failed=1
    else
        echo "== $t"
        grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$t.log" || true
    fi
done
exit "$failed"
