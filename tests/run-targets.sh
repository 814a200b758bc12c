#!/usr/bin/env bash
# Builds for the router targets and tests what can be tested there, where it
# adds what the native run can't:
#  - mips-linux-gnu (big-endian, 32-bit, signed char): the whole suite under
#    qemu-user (unit, sandbox, corpus, exports, install) and the lab suite,
#    byte order and word size both differing from the native run's;
#  - aarch64-linux-gnu, mipsel-linux-gnu and arm-linux-gnueabihf: the library
#    and the command, and the exports test. AArch64 is little-endian and
#    64-bit as the native run is; what it has of its own, an unsigned char
#    (as on ARM), the musl build below has too, and runs the whole command
#    and lab suites with it;
#  - x86_64-linux-musl, with -funsigned-char: the library, the command and
#    the C test programs, with the command, install and lab tests driven by
#    the native build (DNSQ_HOST_BUILD, default build-test, which must have
#    been built);
#  - static: the native static archive (-DBUILD_SHARED_LIBS=OFF), installed
#    and linked through pkg-config --static and find_package;
# then prints the stripped size of each target's library.
# Usage: tests/run-targets.sh [--build|--test|--lab] [TARGET]...
#   (default: all of the targets, and all three phases: build, the suites
#   without the lab, the lab suite; a phase given alone expects the ones
#   before it done, so that a caller can build while something else runs)
# Needs Debian's g++-<target> cross compilers, qemu-user, musl-tools and
# googletest (see test.sh). Lab tests need root, as in the native build.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
host_build="${DNSQ_HOST_BUILD:-$repo/build-test}"
phases=(build test lab)
case ${1:-} in
--build | --test | --lab)
    phases=("${1#--}")
    shift
    ;;
esac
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

phase() { [[ " ${phases[*]} " == *" $1 "* ]]; }

# Everything, all of it run under emulation, the lab suite too.
whole_suite() {  # target
    local build=$repo/build-$1
    if phase build; then
        configure "$1"
        cmake --build "$build" -j "$jobs"
    fi
    if phase test; then run_ctest "$build" -j "$jobs" -LE lab; fi
    # One at a time and alone, as in the native build.
    if phase lab; then run_ctest "$build" -L '^lab$'; fi
}

# What a router image takes, and the test that reads the library only.
library_and_command() {
    local build=$repo/build-$1
    if phase build; then
        configure "$1"
        cmake --build "$build" -j "$jobs" --target dnsq dnsq_tool
    fi
    if phase test; then run_ctest "$build" -R '^exports_test$'; fi
}

musl() {
    local build=$repo/build-x86_64-linux-musl
    if [ ! -x "$host_build/tests/dnsq_command_test" ]; then
        echo "no native build with its tests in $host_build (DNSQ_HOST_BUILD)" >&2
        return 1
    fi
    if phase build; then
        # The char of ARM and AArch64 (CMake adds CFLAGS and CXXFLAGS to
        # the toolchain's flags).
        CFLAGS=-funsigned-char CXXFLAGS=-funsigned-char configure x86_64-linux-musl \
            -DDNSQ_BUILD_TESTS=ON -DDNSQ_HOST_BUILD="$host_build"
        cmake --build "$build" -j "$jobs"
    fi
    if phase test; then run_ctest "$build" -j "$jobs" -LE lab; fi
    if phase lab; then run_ctest "$build" -L '^lab$'; fi
}

static_archive() {
    local build=$repo/build-static
    if phase build; then
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDNSQ_WERROR=ON \
            -DBUILD_SHARED_LIBS=OFF -DDNSQ_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" -j "$jobs"
    fi
    if phase test; then
        "$repo/tests/install/install_test.sh" "$build" "$host_build/tests/scripted_dns_server"
    fi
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
    echo "== $target (${phases[*]})"
    case "$target" in
        mips-linux-gnu) time whole_suite "$target" ;;
        aarch64-linux-gnu | mipsel-linux-gnu | arm-linux-gnueabihf) time library_and_command "$target" ;;
        x86_64-linux-musl) time musl ;;
        static) time static_archive ;;
        *) echo "unknown target: $target" >&2; exit 2 ;;
    esac
done
if phase build; then sizes; fi
