#!/usr/bin/env bash
# Compares a built libdnsq.so.1 and its header with the baseline of the
# 1.0.0 release in this folder. A change to what 1.0.0 exported (a function
# gone or changed, struct dnsq_ctx laid out anew, a constant changed or
# gone) fails with abidiff's report; additions pass, and are listed.
#   abi/check.sh LIBRARY INCLUDE_DIR
# Exit status: 0 compatible, 1 incompatible, 77 can't be checked here (no
# abidiff, or a library without debug information; under CI that fails).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib=$1 include=$2
baseline=$here/libdnsq.so.1.abi

cannot() {
    echo "abi check: $1" >&2
    [[ -n ${CI:-} ]] && exit 1
    exit 77
}
command -v abidiff >/dev/null || cannot "needs abidiff (Debian: abigail-tools)"
# Without DWARF abidiff sees only symbol names and would pass a changed struct.
grep -q ' \.debug_info ' <<<"$(readelf -S --wide "$lib")" ||
    cannot "$lib has no debug information to read the types from"

status=0
report=$(abidiff "$baseline" "$lib") || status=$?
if ((status & 3)); then
    printf '%s\n' "$report"
    echo "abi check: abidiff failed (status $status)" >&2
    exit 1
fi
# Added functions alone make abidiff report a change too; they are allowed.
verdict=0
abidiff --no-added-syms "$baseline" "$lib" >/dev/null || verdict=$?

missing=$(LC_ALL=C comm -23 "$here/libdnsq.so.1.constants" <("$here/constants.sh" "$include"))
if ((verdict != 0)) || [[ -n $missing ]]; then
    [[ -z $report ]] || printf '%s\n' "$report"
    if [[ -n $missing ]]; then
        echo "Constants of 1.0.0 changed or gone (as 1.0.0 has them):"
        sed 's/^/  /' <<<"$missing"
    fi
    echo "FAIL - the ABI of libdnsq.so.1 is not compatible with 1.0.0"
    exit 1
fi
if ((status != 0)); then
    printf '%s\n' "$report"
    echo "ok - compatible with 1.0.0, with additions (update the baseline in a commit of its own)"
else
    echo "ok - the ABI of libdnsq.so.1 is that of 1.0.0"
fi
