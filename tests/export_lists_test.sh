#!/usr/bin/env bash
# Every export (debian/libdnsq1.symbols, which the exports test holds to
# the library) is named where a user looks for the calls: the README's
# "Using the library" and the overview page, dnsq(3), before its first
# subsection.
#   export_lists_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failed=0

exports=$(sed -n 's/^ \([A-Za-z0-9_]*\)@Base .*/\1/p' debian/libdnsq1.symbols)
[[ -n $exports ]] || { echo "FAIL - no exports read from debian/libdnsq1.symbols"; exit 1; }
readme=$(sed -n '/^## Using the library/,/^## /p' README.md)
overview=$(sed -n '/^\.SH DESCRIPTION/,/^\.SS /p' man/man3/dnsq.3)
[[ -n $readme ]] || { echo "FAIL - README.md has no section \"Using the library\""; exit 1; }

for name in $exports; do
    if ! grep -qw -- "$name" <<<"$readme"; then
        echo "FAIL - $name is not named in README.md's \"Using the library\""
        failed=1
    fi
    if ! grep -qw -- "$name" <<<"$overview"; then
        echo "FAIL - $name is not named in dnsq(3)'s list of functions"
        failed=1
    fi
done
((failed == 0)) && echo "ok - $(wc -w <<<"$exports") exports named in the README and dnsq(3)"
exit $failed
