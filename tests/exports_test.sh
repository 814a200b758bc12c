#!/usr/bin/env bash
# The shared library's dynamic interface: its SONAME, libc as its only
# dependency, and exactly the functions that the public header exports,
# which the Debian symbols file lists too.
#   exports_test.sh LIBRARY HEADER [SANITIZED]
# SANITIZED (any text) lets the sanitizer runtimes stand beside libc.
set -euo pipefail
lib=$1
header=$2
sanitized=${3:-}
# The target's binutils (NM, READELF) and its libc's SONAME, from the build.
nm=${NM:-nm}
readelf=${READELF:-readelf}
libc=${DNSQ_LIBC_SONAME:-libc.so.6}
fail=0

dynamic=$("$readelf" -d "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort)
[[ -n $sanitized ]] && needed=$(grep -Ev '^lib[a-z]*san\.so' <<<"$needed")
if [[ $soname != libdnsq.so.1 ]]; then
    echo "SONAME is '$soname', want libdnsq.so.1"
    fail=1
fi
if [[ $needed != "$libc" ]]; then
    echo "NEEDED is '$(tr '\n' ' ' <<<"$needed")', want only $libc"
    fail=1
fi

# Every DNSQ_EXPORT declaration names its function just before the '('
# (preprocessor lines, where the macro itself is defined, are left out).
declared=$(grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' | grep -o 'DNSQ_EXPORT [^(;]*(' |
    sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u)
defined=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [[ -z $declared ]]; then
    echo "no DNSQ_EXPORT declarations found in $header"
    fail=1
fi
if [[ $declared != "$defined" ]]; then
    echo "exported symbols differ from the header (< header only, > library only):"
    diff <(echo "$declared") <(echo "$defined") | grep '^[<>]' || true
    fail=1
fi

# The Debian symbols file lists the same functions, each with the version
# that added it, so that the package's dependencies ask for a library that
# has them.
symbols_file=$(dirname "$header")/../debian/libdnsq1.symbols
if [[ -f $symbols_file ]]; then
    listed=$(sed -n 's/^ \([A-Za-z0-9_]*\)@Base [0-9][0-9.]*$/\1/p' "$symbols_file" | sort -u)
    if [[ $listed != "$declared" ]]; then
        echo "debian/libdnsq1.symbols differs from the header (< header only, > symbols only):"
        diff <(echo "$declared") <(echo "$listed") | grep '^[<>]' || true
        fail=1
    fi
fi

# On MIPS the libc functions are bound at load time with no lazy-binding
# stubs (cmake/bind_now.cmake): a stub here is a function left off its list.
sections=$("$readelf" -SW "$lib")
if [[ -z $sanitized && $sections == *" .MIPS.stubs "* ]]; then
    echo "lazy-binding stubs (.MIPS.stubs) in $lib"
    fail=1
fi

# Internal calls bind to the library's own code: no relocation may name one
# of its exported functions, or a program defining the same name would get
# the library's calls.
relocated=$("$readelf" -rW "$lib" | awk 'NF >= 5 {print $5}' | sed 's/@.*//' | sort -u)
interposable=$(comm -12 <(echo "$declared") <(echo "$relocated"))
if [[ -n $interposable ]]; then
    echo "relocations against the library's own exports:" $interposable
    fail=1
fi
exit $fail
