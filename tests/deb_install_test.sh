#!/usr/bin/env bash
# Installs the Debian packages into a throwaway root and uses them as a user
# would: the README's C example built against libdnsq-dev with pkg-config,
# a program built with find_package(dnsq), and `dnsq --version`. (A program
# linked with the static archive, through pkg-config --static and
# find_package, is built and run by tests/run-targets.sh static.) The root is
# the machine's own with overlays on /usr, /etc and /var whose changes stay
# in a private mount namespace, so the machine's /usr is never written.
#   deb_install_test.sh DEB_DIR     (the .deb files of ./build-debs.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
debs=$(cd "$1" && pwd)
fail() { echo "FAIL - $*" >&2; exit 1; }

if [[ ${2:-} != --inside ]]; then
    if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
        [[ -n ${CI:-} ]] && fail "needs root and mount namespaces"
        echo "SKIP: needs root and mount namespaces"
        exit 77
    fi
    machine_before=$(dpkg-query -W -f='${Package} ${Status}\n' libdnsq1 libdnsq-dev dnsq 2>&1 || true)
    unshare --mount --propagation private bash "$0" "$debs" --inside
    machine_after=$(dpkg-query -W -f='${Package} ${Status}\n' libdnsq1 libdnsq-dev dnsq 2>&1 || true)
    [[ $machine_after == "$machine_before" ]] || fail "the machine's package database changed"
    echo "ok - the machine's own packages are as before"
    exit 0
fi

scratch=$(mktemp -d)
mount -t tmpfs deb-install-test "$scratch"
for dir in usr etc var; do
    mkdir "$scratch/$dir-upper" "$scratch/$dir-work"
    mount -t overlay -o "lowerdir=/$dir,upperdir=$scratch/$dir-upper,workdir=$scratch/$dir-work" \
        "deb-install-test-$dir" "/$dir"
done
# Leaving the namespace takes the mounts along; the directory is the machine's.
trap 'umount -l "$scratch"; rmdir "$scratch"' EXIT

# The triggers (man-db's index) are not what is tested; the loader's cache is.
dpkg -i --no-triggers "$debs"/libdnsq1_*.deb "$debs"/libdnsq-dev_*.deb "$debs"/dnsq_*.deb \
    >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
ldconfig
echo "ok - libdnsq1, libdnsq-dev and dnsq install"

# The project's version, as its CMakeLists.txt declares it.
project_version=$(sed -nE 's/^project\(dnsq VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
[[ -n $project_version ]] || fail "no project version in $root/CMakeLists.txt"
version=$(dnsq --version 2>&1) || fail "dnsq --version: $version"
[[ $version == "dnsq $project_version" ]] || fail "dnsq --version printed: $version, want dnsq $project_version"
echo "ok - dnsq --version: $version"

# The README's example, as it stands there.
# shellcheck disable=SC2016
sed -n '/^```c$/,/^```$/{/^```/d;p}' "$root/README.md" >"$scratch/example.c"
[[ -s $scratch/example.c ]] || fail "no C example in README.md"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror "$scratch/example.c" $(pkg-config --cflags --libs dnsq) \
    -o "$scratch/example" || fail "the README's example does not build against libdnsq-dev"
# Read whole before it is searched: grep -q, leaving at the first match,
# would end ldd by SIGPIPE, a failure under pipefail.
libs=$(ldd "$scratch/example")
grep -qE 'libdnsq\.so\.1 => (/usr)?/lib/[^ ]*/libdnsq\.so\.1' <<<"$libs" ||
    fail "the example does not load the packaged libdnsq.so.1: $libs"
echo "ok - the README's example builds with pkg-config and loads the packaged library"

if ! { cmake -S "$here/install/consumer" -B "$scratch/consumer" >/dev/null &&
    cmake --build "$scratch/consumer" >/dev/null; }; then
    fail "a program with find_package(dnsq) does not build against libdnsq-dev"
fi
echo "ok - find_package(dnsq) finds the packaged library"
