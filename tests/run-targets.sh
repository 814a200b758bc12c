#!/usr/bin/env bash
# Builds for the router targets and tests what can be tested there:
#  - mips-linux-gnu (big-endian) and aarch64-linux-gnu: the whole suite under
#    qemu-user (unit, sandbox, corpus, exports, install); the lab suite on
#    big-endian MIPS alone, where byte order and word size both differ from
#    the native run's (on aarch64 the lab would repeat the native run);
#  - mipsel-linux-gnu and arm-linux-gnueabihf: the library and the command,
#    and the exports test;
#  - x86_64-linux-musl: the library, the command and the C test programs,
#    with the command, install and lab tests driven by the native build
#    (DNSQ_HOST_BUILD, default build-test, which must have been built);
#  - static: the native static archive (-DBUILD_SHARED_LIBS=OFF), installed
#    and linked through pkg-config --static and find_package;
# then prints the stripped size of each target's library.
# Usage: tests/run-targets.sh [TARGET]...   (default: all of them)
# Needs Debian's g++-<target> cross compilers, qemu-user, musl-tools and
# googletest (see test.sh). Lab tests need root, as in the native build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
host_build="${DNSQ_HOST_BUILD:-$repo/build-test}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] &&
    targets=(mips-linux-gnu aarch64-linux-gnu mipsel-linux-gnu arm-linux-gnueabihf x86_64-linux-musl
        static)

configure() {  # target [cmake argument]...
    local target=$1
    shift
    cmake -S "$repo" -B "$repo/build-$target" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDNSQ_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/$target.cmake" "$@" \
        >/dev/null
}

# shellcheck source=scripts/run_ctest.sh
source "$repo/scripts/run_ctest.sh"

# Everything, all of it run under emulation; the lab suite too with "lab".
whole_suite() {  # target [lab]
    local build=$repo/build-$1
    configure "$1"
    cmake --build "$build" -j "$jobs"
    run_ctest "$build" -j "$jobs" -LE lab
    # One at a time and alone, as in the native build.
    if [ "${2:-}" = lab ]; then run_ctest "$build" -L '^lab$'; fi
}

# What a router image takes, and the test that reads the library only.
library_and_command() {
    local build=$repo/build-$1
    configure "$1"
    cmake --build "$build" -j "$jobs" --target dnsq dnsq_tool
    run_ctest "$build" -R '^exports_test$'
}

musl() {
    local build=$repo/build-x86_64-linux-musl
    if [ ! -x "$host_build/tests/dnsq_command_test" ]; then
        echo "no native build with its tests in $host_build (DNSQ_HOST_BUILD)" >&2
        return 1
    fi
    configure x86_64-linux-musl -DDNSQ_BUILD_TESTS=ON -DDNSQ_HOST_BUILD="$host_build"
    cmake --build "$build" -j "$jobs"
    run_ctest "$build" -j "$jobs" -LE lab
    run_ctest "$build" -L '^lab$'
}

static_archive() {
    local build=$repo/build-static
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDNSQ_WERROR=ON \
        -DBUILD_SHARED_LIBS=OFF -DDNSQ_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
    "$repo/tests/install/install_test.sh" "$build" "$host_build/tests/scripted_dns_server"
}

sizes() {
    local target lib
    echo "stripped libdnsq.so:"
    for target in native "${targets[@]}"; do
        if [ "$target" = native ]; then
            lib=$host_build/src/libdnsq.so
        else
            lib=$repo/build-$target/src/libdnsq.so
        fi
        [ -e "$lib" ] || continue  # none for the static archive
        printf '  %-22s %6d bytes\n' "$target" \
            "$("$repo/scripts/stripped_size.sh" "$lib" "${target#native}")"
    done
}

for target in "${targets[@]}"; do
    echo "== $target"
    case "$target" in
        mips-linux-gnu) time whole_suite "$target" lab ;;
        aarch64-linux-gnu) time whole_suite "$target" ;;
        mipsel-linux-gnu | arm-linux-gnueabihf) time library_and_command "$target" ;;
        x86_64-linux-musl) time musl ;;
        static) time static_archive ;;
        *) echo "unknown target: $target" >&2; exit 2 ;;
    esac
done
sizes
