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
# shellcheck source=scripts/steps.sh
source scripts/steps.sh
mkdir -p build-test
export DNSQ_SKIPPED=$PWD/build-test/skipped.txt
: >"$DNSQ_SKIPPED"
steps_begin "$DNSQ_SKIPPED"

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
# CPU when they want it. Their output goes to a log, shown if they fail;
# a step that fails there ends the run at once.
alongside_steps() {
    timed "Debian packages: built, lintian-checked, installed into a throwaway root" \
        bash -c './build-debs.sh && tests/deb_install_test.sh build-deb'
    # The targets without a lab; the static one uses build-test's server.
    timed "router targets: aarch64, mipsel, arm, the static archive" \
        tests/run-targets.sh aarch64-linux-gnu mipsel-linux-gnu arm-linux-gnueabihf static
    timed "sanitizers" tests/run-sanitizers.sh
    timed "fuzzing" fuzz/run.sh "${DNSQ_FUZZ_SECONDS:-60}"
}
if ((!quick)); then
    step "alongside: Debian packages, router targets without a lab, sanitizers, fuzzing"
    alongside_start "$PWD/build-test/alongside.log" alongside_steps
    echo "log: $PWD/build-test/alongside.log"
fi

step "tests"
run run_ctest build-test -j "$jobs" -LE lab
step "router lab tests, on a machine made fresh"
# One at a time and alone: they compare the machine's namespaces, processes
# and mounts before and after. Run by lab_fresh_machine, in a mount
# namespace where /run/netns is not there, as after boot; the cross
# targets' labs below run on the machine as it is.
run run_ctest build-test -L '^lab-fresh$'

((quick)) && exit 0

step "router targets with a lab: big-endian MIPS under qemu-user, musl"
# Uses build-test as the native build that drives the musl build's tests.
run tests/run-targets.sh mips-linux-gnu x86_64-linux-musl

step "waiting for the steps alongside"
alongside_wait

step "benchmark smoke run, on one CPU"
# Pinned, so that the run is seen to go by the CPUs it may use.
first_cpu=$(awk '/^Cpus_allowed_list/ { split($2, c, /[,-]/); print c[1] }' /proc/self/status)
taskset -c "$first_cpu" bench/run.sh --smoke

step_end
echo "all checks passed"
