#!/usr/bin/env bash
# Prints the public header's constants, one "NAME VALUE" a line, sorted: the
# part of the ABI that lives in the header alone, which abidw can't see.
#   abi/constants.sh INCLUDE_DIR
set -euo pipefail
printf '#include <dnsq.h>\n' | "${CC:-cc}" -E -dM -I "$1" -x c - |
    awk '$1 == "#define" && $2 ~ /^DNSQ_/ && $2 != "DNSQ_H" && $2 != "DNSQ_EXPORT" {
        name = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); print name, $0 }' | LC_ALL=C sort
