#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a C program against it
# through pkg-config and through find_package(dnsq), and resolves a name with
# each through the scripted server in a private network namespace.
# Usage: install_test.sh BUILD_DIR SCRIPTED_SERVER
# Environment, for a cross build: CC (its C compiler), DNSQ_TOOLCHAIN_FILE,
# DNSQ_EMULATOR (the command line that runs the target's programs). A static
# build (libdnsq.a) is linked through `pkg-config --static`.
set -euo pipefail
build=$1 server_bin=$2
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The version the build was made with: the project's, as CMake has it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

read -r -a emulator <<<"${DNSQ_EMULATOR:-}"
cc=${CC:-cc}
toolchain=()
[[ -n ${DNSQ_TOOLCHAIN_FILE:-} ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$DNSQ_TOOLCHAIN_FILE")

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/dnsq.h bin/dnsq share/man/man1/dnsq.1; do
    [[ -e $prefix/$f ]] || fail "not installed: $f"
done
# The library's manual pages, links included.
man_src=$(cd "$src/../../man" && pwd)
for page in "$man_src"/man[0-9]/*.[0-9]; do
    [[ -f $prefix/share/man/${page#"$man_src"/} ]] || fail "not installed: share/man/${page#"$man_src"/}"
done
static=$(find "$prefix" -name libdnsq.a -print -quit)
if [[ -n $static ]]; then
    libdir=$(dirname "$static")
    [[ -z $(find "$prefix" -name 'libdnsq.so*') ]] || fail "a shared library beside the archive"
    pkg_static=(--static)
else
    libdir=$(dirname "$(find "$prefix" -name "libdnsq.so.$version" -print -quit)")
    [[ $(readlink "$libdir/libdnsq.so.1") == "libdnsq.so.$version" ]] || fail "libdnsq.so.1 link"
    [[ $(readlink "$libdir/libdnsq.so") == libdnsq.so.1 ]] || fail "libdnsq.so link"
    pkg_static=()
fi
[[ -f $libdir/pkgconfig/dnsq.pc ]] || fail "dnsq.pc not installed"
[[ -f $libdir/cmake/dnsq/dnsqConfig.cmake ]] || fail "CMake package not installed"

# The installed command runs from a prefix that is on no path of the
# loader's: it finds the library there through a run path relative to itself.
env -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/dnsq" --version >"$work/version" 2>&1 ||
    fail "the installed command does not run: $(cat "$work/version")"
grep -q '1\.2\.0' "$work/version" || fail "dnsq --version printed: $(cat "$work/version")"
runpaths() { "${READELF:-readelf}" -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'; }
if [[ -z $static ]]; then
    # shellcheck disable=SC2016
    [[ $(runpaths "$prefix/bin/dnsq") == '$ORIGIN/../'* ]] ||
        fail "the command's run path is '$(runpaths "$prefix/bin/dnsq")', want \$ORIGIN/../LIBDIR"
    [[ -z $(runpaths "$libdir/libdnsq.so.$version") ]] || fail "the library has a run path"
fi
# Under a system prefix the loader finds the library by itself: no run path.
DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
[[ -z $(runpaths "$work/root/usr/bin/dnsq") ]] || fail "the command installed under /usr has a run path"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion dnsq) == "$version" ]] || fail "pkg-config version"
# shellcheck disable=SC2046
"$cc" -std=c99 -Wall -Wextra -Werror "$src/consumer/consumer.c" \
    $(pkg-config "${pkg_static[@]}" --cflags --libs dnsq) -Wl,-rpath,"$libdir" -o "$work/consumer-pc"
cmake -S "$src/consumer" -B "$work/consumer-build" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
if [[ -n $static ]]; then
    for prog in "$work/consumer-pc" "$work/consumer-build/consumer"; do
        [[ -z $("${READELF:-readelf}" -d "$prog" | grep 'NEEDED.*libdnsq') ]] ||
            fail "$prog needs libdnsq.so, want the archive linked in"
    done
fi

if [[ $(id -u) -eq 0 ]]; then ns=(unshare --net); else ns=(unshare --net --map-root-user); fi
if ! "${ns[@]}" true 2>/dev/null; then
    [[ -n ${CI:-} ]] && fail "no network namespace to be had"
    echo "SKIP: no network namespace to be had"; exit 77
fi
# In the namespace: loopback up, the scripted server on 127.0.0.1:53, then
# both programs ask it.
"${ns[@]}" bash -euo pipefail -c '
    ip link set lo up
    "$1" --listen 127.0.0.1 --answer 192.0.2.7 --ready-file "$2/ready" &
    server=$!
    trap "kill $server 2>/dev/null; wait $server 2>/dev/null || true" EXIT
    for _ in $(seq 100); do [[ -e $2/ready ]] && break; sleep 0.05; done
    for prog in "$2/consumer-pc" "$2/consumer-build/consumer"; do
        out=$($3 "$prog" host.test 127.0.0.1)
        [[ $out == "192.0.2.7 " ]] || { echo "FAIL: $prog printed [$out]" >&2; exit 1; }
    done
' _ "$server_bin" "$work" "${emulator[*]}"
echo "install test passed"
