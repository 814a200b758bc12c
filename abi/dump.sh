#!/usr/bin/env bash
# Writes the ABI of a libdnsq.so built with debug information, in the form
# the baseline in this folder has: only what the exported functions reach
# (struct dnsq_ctx, struct hostent and the functions' types), with file
# names but no build paths, so that the dump doesn't depend on where the
# tree was built.
#   abi/dump.sh LIBRARY OUTPUT
set -euo pipefail
exec abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --short-locs \
    --out-file "$2" "$1"
