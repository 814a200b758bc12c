#!/usr/bin/env bash
# The project's whole check: installs what is missing (Debian, as root),
# builds with warnings as errors, runs the test suite (unit, sandbox, install
# and router-lab tests), builds and checks the Debian packages, the router
# targets (cross builds tested under qemu-user, musl), the sanitizer builds,
# the fuzz targets for a bounded time and the benchmark as a smoke test.
#
#   ./test.sh           everything (what CI runs)
#   ./test.sh --quick   build and ctest only
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "$#:${1:-}" in
0:) ;;
1:--quick) quick=1 ;;
*) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

# Each step's time, and at the end (also after a failure) all of them, the
# total and every case that was skipped, with its reason.
step_names=()
step_seconds=()
step_name=""
step_began=0
started=$SECONDS
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
end_step() {
    [[ -n $step_name ]] || return 0
    local took=$((SECONDS - step_began))
    step_names+=("$step_name")
    step_seconds+=("$took")
    printf '=== %s: %s\n' "$step_name" "$(minutes "$took")"
    step_name=""
}
step() {
    end_step
    step_name=$*
    step_began=$SECONDS
    printf '\n=== %s\n' "$step_name"
}
summary() {  # exit status
    local status=$1 i
    end_step
    printf '\n=== time per step\n'
    for i in "${!step_names[@]}"; do
        printf '%8s  %s\n' "$(minutes "${step_seconds[i]}")" "${step_names[i]}"
    done
    printf '%8s  total%s\n' "$(minutes $((SECONDS - started)))" "$( ((status == 0)) || echo ", failed")"
    if [[ -s $DNSQ_SKIPPED ]]; then
        printf '\n=== skipped: %d cases (build: test: [case: ]reason)\n' "$(wc -l <"$DNSQ_SKIPPED")"
        sed 's/^/  /' "$DNSQ_SKIPPED"
    else
        printf '\n=== skipped: none\n'
    fi
}
mkdir -p build-test
export DNSQ_SKIPPED=$PWD/build-test/skipped.txt
: >"$DNSQ_SKIPPED"

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev iproute2 dnsmasq-base nsd
          procps clang clang-format strace abigail-tools python3 mandoc
          googletest g++-mips-linux-gnu g++-mipsel-linux-gnu g++-arm-linux-gnueabihf
          g++-aarch64-linux-gnu qemu-user musl-tools musl-dev)
# shellcheck source=scripts/install_missing.sh
source scripts/install_missing.sh
step "packages"
install_missing "${packages[@]}"
# libFuzzer and the sanitizer runtimes of the clang that is installed.
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"

jobs=$(nproc)
step "format"
scripts/tree_files.sh -- '*.c' '*.cc' '*.h' | xargs clang-format --dry-run -Werror
# Mutants that would need fuzz to apply (tests/mutants/README.md).
tests/mutants/check_patches.sh

step "build: the README's Release configuration, warnings are errors"
# Tests asked for by name: without GoogleTest this must fail, not build without them.
# -g only for the ABI check, which reads the library's types from its debug
# information; it adds no code and no warning.
cmake -S . -B build-test -G Ninja -DDNSQ_WERROR=ON -DDNSQ_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build build-test -j "$jobs"

# shellcheck source=scripts/run_ctest.sh
source scripts/run_ctest.sh

# The steps without a lab run one after another alongside the rest, which
# is mostly the labs' waiting: the lab suites run one at a time in the
# foreground, and the others' tests don't disturb them (machine_state.sh
# counts only a lab's own). Niced, so that the labs' timed lookups get the
# CPU when they want it. Their output goes to a log, shown if they fail.
alongside_pid=""
alongside_log=$PWD/build-test/alongside.log
alongside_times=$PWD/build-test/alongside.times
alongside_steps() {
    local name began
    renice -n 10 -p "$BASHPID" >/dev/null
    # timed NAME COMMAND...
    timed() {
        name=$1
        shift
        began=$SECONDS
        printf '\n=== %s\n' "$name"
        "$@"
        printf '%s\t%s\n' $((SECONDS - began)) "$name" >>"$alongside_times"
    }
    timed "Debian packages: built, lintian-checked, installed into a throwaway root" \
        bash -c './build-debs.sh && tests/deb_install_test.sh build-deb'
    # The targets without a lab; the static one uses build-test's server.
    timed "router targets: aarch64, mipsel, arm, the static archive" \
        tests/run-targets.sh aarch64-linux-gnu mipsel-linux-gnu arm-linux-gnueabihf static
    timed "sanitizers" tests/run-sanitizers.sh
    timed "fuzzing" fuzz/run.sh "${DNSQ_FUZZ_SECONDS:-60}"
}
# Also when a step fails: the steps alongside end with the run.
stop_alongside() {
    [[ -n $alongside_pid ]] && kill -TERM -- "-$alongside_pid" 2>/dev/null
    return 0
}
trap 'status=$?; stop_alongside; summary "$status"' EXIT
if ((!quick)); then
    end_step
    : >"$alongside_times"
    # A process group of its own, so that stop_alongside reaches all of it.
    set -m
    alongside_steps >"$alongside_log" 2>&1 &
    alongside_pid=$!
    set +m
    printf '\n=== alongside: Debian packages, router targets without a lab, sanitizers, fuzzing (log: %s)\n' \
        "$alongside_log"
fi

step "tests"
run_ctest build-test -j "$jobs" -LE lab
step "router lab tests"
# One at a time and alone: they compare the machine's namespaces, processes
# and mounts before and after.
run_ctest build-test -L lab

((quick)) && exit 0

step "router targets with a lab: big-endian MIPS under qemu-user, musl"
# Uses build-test as the native build that drives the musl build's tests.
tests/run-targets.sh mips-linux-gnu x86_64-linux-musl

step "waiting for the steps alongside"
alongside_status=0
wait "$alongside_pid" || alongside_status=$?
alongside_pid=""
while IFS=$'\t' read -r seconds name; do
    step_names+=("$name (alongside)")
    step_seconds+=("$seconds")
done <"$alongside_times"
if ((alongside_status != 0)); then
    tail -n 80 "$alongside_log"
    echo "a step alongside failed (above; whole log: $alongside_log)" >&2
    exit 1
fi

step "benchmark smoke run, on one CPU"
# Pinned, so that the run is seen to go by the CPUs it may use.
first_cpu=$(awk '/^Cpus_allowed_list/ { split($2, c, /[,-]/); print c[1] }' /proc/self/status)
taskset -c "$first_cpu" bench/run.sh --smoke

end_step
echo "all checks passed"
