#!/usr/bin/env bash
# The project's whole check: installs what is missing (Debian, as root),
# builds with warnings as errors, runs the test suite (unit, sandbox, install
# and router-lab tests) natively, on musl and on big-endian MIPS under
# qemu-user, builds the other router targets, builds and checks the Debian
# packages, runs the sanitizer builds, the benchmark as a smoke test and the
# fuzz targets for a bounded time.
#
#   ./test.sh           everything (what CI runs)
#   ./test.sh --quick   the native build and its suites, the router lab too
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

# What the steps need; --quick only the first list. (build-debs.sh and
# bench/run.sh install their own as well.)
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest iproute2
          dnsmasq-base nsd procps clang-format strace abigail-tools python3 mandoc)
packages_full=(clang g++-mips-linux-gnu g++-mipsel-linux-gnu g++-arm-linux-gnueabihf
               g++-aarch64-linux-gnu qemu-user musl-tools musl-dev)
# shellcheck source=scripts/install_missing.sh
source scripts/install_missing.sh
step "packages"
if ((quick)); then
    install_missing "${packages[@]}"
else
    install_missing "${packages[@]}" "${packages_full[@]}"
    # libFuzzer and the sanitizer runtimes of the clang that is installed.
    install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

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

# From here on, three kinds of work share the machine. The lab suites
# mostly wait (timeouts, servers that stay silent) and need the CPU only
# now and then, but then at once: they run in the foreground, the three of
# them at the same time (each lab counts only its own namespaces and
# processes; the native one runs on a machine made fresh in a mount
# namespace of its own, lab_fresh_machine), beside the native suites
# without the lab. The builds and the sanitizer and fuzzer runs want all
# the CPU there is and mind no delay: they run alongside, one after the
# other, niced, so that the labs get the CPU when they want it. Their
# output goes to a log, shown if they fail; a step that fails there stops
# the run at once.
alongside_steps() {
    # First what the foreground waits for.
    timed "big-endian MIPS: build" tests/run-targets.sh --build mips-linux-gnu
    : >"$mips_built"
    timed "router targets without a lab: aarch64, mipsel, arm, the static archive" \
        tests/run-targets.sh aarch64-linux-gnu mipsel-linux-gnu arm-linux-gnueabihf static
    timed "Debian packages: built, lintian-checked, installed into a throwaway root" \
        bash -c './build-debs.sh && tests/deb_install_test.sh build-deb'
    timed "sanitizers" tests/run-sanitizers.sh
    # Pinned, so that the run is seen to go by the CPUs it may use; its
    # figures are informational.
    timed "benchmark smoke run, on one CPU" \
        taskset -c "$(awk '/^Cpus_allowed_list/ { split($2, c, /[,-]/); print c[1] }' /proc/self/status)" \
        bench/run.sh --smoke
    timed "fuzzing" fuzz/run.sh "${DNSQ_FUZZ_SECONDS:-60}"
}
mips_built=$PWD/build-test/mips-built
rm -f "$mips_built"
# The foreground's runs (their output goes to build-test/NAME.log, and is
# shown whole once each ends).
native_suites() { run_ctest build-test -j "$jobs" -LE lab; }
native_lab() { run_ctest build-test -L '^lab-fresh$'; }
musl_suites() { tests/run-targets.sh x86_64-linux-musl; }
# Once its build, alongside, is done: the whole suite under qemu, the lab too.
mips_suites() {
    while [[ ! -e $mips_built ]]; do sleep 1; done
    tests/run-targets.sh --test mips-linux-gnu
    tests/run-targets.sh --lab mips-linux-gnu
}

if ((quick)); then
    step "tests: the suites without the lab, and the router lab on a machine made fresh"
    together "native suites without the lab" native_suites "native router lab" native_lab
    exit 0
fi

step "alongside: MIPS build, targets without a lab, Debian packages, sanitizers, benchmark, fuzzing"
alongside_start "$PWD/build-test/alongside.log" alongside_steps
echo "log: $PWD/build-test/alongside.log"

step "tests: native, musl (unsigned char) and big-endian MIPS, each with its router lab"
together "native suites without the lab" native_suites "native router lab" native_lab \
    "musl: build, suites, router lab" musl_suites "big-endian MIPS under qemu: suites, router lab" \
    mips_suites

step "waiting for the steps alongside"
alongside_wait

step_end
echo "all checks passed"
