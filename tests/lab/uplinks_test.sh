#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Each uplink's own servers answer a lookup through its device, with or
# without an explicit server; without a device the router's routes decide.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

host=www.example.test
expect_lookup "wan1dev: zone script, file, primary" 198.51.100.11 0 500 -d wan1dev $host
expect_lookup "wan2dev: zone script, file, primary" 198.51.100.21 0 500 -d wan2dev $host
expect_lookup "wan1dev, explicit server" 198.51.100.11 0 500 -d wan1dev -s 203.0.113.53 $host
expect_lookup "wan2dev, explicit server" 198.51.100.21 0 500 -d wan2dev -s 203.0.113.53 $host
expect_lookup "wan2dev, explicit secondary" 198.51.100.22 0 500 -d wan2dev -s 203.0.113.54 $host
expect_lookup "every A record of the reply" "198.51.100.21 198.51.100.23" 0 500 \
    -d wan2dev two.example.test
expect_servers wan1dev wan1 203.0.113.53 203.0.113.54
expect_servers wan2dev wan2 203.0.113.53 203.0.113.54

# Names given in that order: NAME and the addresses of each, in that order
# (a name's own addresses in any), one line per name.
_by_name() {
    python3 -c '
import sys
names = {}
for line in filter(None, sys.stdin.read().splitlines()):
    name, addr = line.split(" ")
    names.setdefault(name, []).append(addr)
for name, addrs in names.items():
    print(name, " ".join(sorted(addrs)))'
}

# expect_several DEV NAME...: the names at once give the addresses and the
# status that they give one at a time, in the order given.
expect_several() {
    local dev=$1 name one one_rc want="" want_rc=0 out rc=0
    shift
    for name in "$@"; do
        one_rc=0
        one=$(lab_router "$LAB_DNSQ" -d "$dev" "$name" 2>/dev/null) || one_rc=$?
        ((one_rc > want_rc)) && want_rc=$one_rc
        [[ -z $one ]] || want+="$name ${one//$'\n'/$'\n'$name }"$'\n'
    done
    out=$(lab_router "$LAB_DNSQ" -d "$dev" "$@" 2>/dev/null) || rc=$?
    if [[ $(_by_name <<<"$out") == "$(_by_name <<<"$want")" && $rc == "$want_rc" ]]; then
        pass "dnsq -d $dev with ${#@} names: status $rc, as one at a time"
    else
        fail "dnsq -d $dev with ${#@} names" "exit $rc, printed '$out'; one at a time: $want_rc, '$want'"
    fi
}
expect_several wan1dev $host fallback.example.test nosuch.example.test two.example.test
expect_several wan2dev two.example.test $host v6only.example.test

expect_lookup "no device: first section, routes prefer wan1" 198.51.100.11 0 500 $host
expect_lookup "no device, explicit server: routes prefer wan1" 198.51.100.11 0 500 \
    -s 203.0.113.53 $host
lab_prefer_uplink 2
expect_lookup "no device: routes prefer wan2" 198.51.100.21 0 500 $host
expect_lookup "no device, explicit server: routes prefer wan2" 198.51.100.21 0 500 \
    -s 203.0.113.53 $host
expect_lookup "wan1dev while routes prefer wan2" 198.51.100.11 0 500 -d wan1dev $host

# The servers come from the interface's own section of the file.
lab_nameserver_file <<'FILE'
#Interface wan1
nameserver 203.0.113.53
#Interface wan2
nameserver 203.0.113.54
nameserver 203.0.113.53
FILE
expect_servers wan2dev wan2 203.0.113.54 203.0.113.53
expect_lookup "wan2dev: its section's primary is .54" 198.51.100.22 0 500 -d wan2dev $host

lab_verdict
