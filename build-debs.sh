#!/usr/bin/env bash
# Builds the Debian packages (libdnsq1, libdnsq-dev, dnsq) and checks them
# with lintian. Run as root on Debian, it installs what is missing.
#
#   ./build-debs.sh        the .deb files (and .changes, .buildinfo) in build-deb/
#
# dpkg-buildpackage writes into the parent of the tree it builds, so it runs
# on a copy in build-deb/src: everything it makes stays in build-deb/.
set -euo pipefail
cd "$(dirname "$0")"
out=$PWD/build-deb

# shellcheck source=scripts/install_missing.sh
source scripts/install_missing.sh
install_missing dpkg-dev debhelper cmake ninja-build g++ lintian

rm -rf "$out"
mkdir -p "$out/src" "$out/tmp"
# The tools' scratch files (lintian leaves mldbm-elf-* behind) go in here,
# not in the machine's /tmp, and are removed with it.
export TMPDIR=$out/tmp
# The tree as checked out, with uncommitted changes, without build trees.
scripts/tree_files.sh -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf - | tar -C "$out/src" -xf -
upstream=$(sed -n '1s/^dnsq (\([^-]*\)-.*/\1/p' debian/changelog)
{
    # The source package too, only so that lintian checks it as well: the
    # upstream tarball is the tree without debian/.
    tar -C "$out" --exclude=src/debian --transform="s,^src,dnsq-$upstream," \
        -cJf "$out/dnsq_$upstream.orig.tar.xz" src &&
        (cd "$out" && dpkg-source -b src) &&
        (cd "$out/src" && dpkg-buildpackage -us -uc -b -j"$(nproc)")
} >"$out/build.log" 2>&1 || {
    tail -n 40 "$out/build.log" >&2
    echo "build-debs.sh: the package build failed (whole log: $out/build.log)" >&2
    exit 1
}
rm -rf "$out/src"

# Errors and warnings fail; a warning that stays needs an override that
# gives its reason (debian/*.lintian-overrides).
status=0
report=$(lintian --fail-on error,warning --display-info "$out"/dnsq_*.dsc "$out"/dnsq_*.changes 2>&1) ||
    status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
if ((status != 0)); then
    echo "build-debs.sh: lintian reports errors or warnings (above)" >&2
    exit 1
fi
rm -rf "$out/tmp"
ls "$out"/*.deb
