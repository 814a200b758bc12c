#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The command's time is taken from outside, with its start in it, which
# under emulation on a loaded machine may alone take longer than the
# allowance for it: a command slow to start but quick to look up passes,
# one that is slow in the lookup itself still fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

dnsq=$LAB_DNSQ
work=$LAB_DIR/command_allowance
mkdir -p "$work"
# wrapper NAME WHEN: a dnsq that sleeps first, always or only when it is to
# look up (not for --version). Slow in its lookup, by 5 s: so much that only
# a start of over 2 s, a broken machine, would let it pass.
wrapper() {
    printf '#!/usr/bin/env bash\n%s\nexec %s "$@"\n' "$2" "$dnsq" >"$work/$1"
    chmod +x "$work/$1"
}
wrapper slow-start 'sleep 0.6'
wrapper slow-lookup '[[ $1 == --version ]] || sleep 5'

# judged HOW: the line of the command's timed check.
judged() {
    LAB_DNSQ=$work/$1 expect_lookup "$1" 198.51.100.11 0 300 -d wan1dev www.example.test |
        grep -F "$1 [dnsq]" || true
}
out=$(judged slow-start)
if [[ $out == "ok - "* ]]; then
    pass "a command slow to start is judged with what its start costs"
else
    fail "a command slow to start" "$out"
fi
out=$(judged slow-lookup)
if [[ $out == "FAIL - "*"took "* ]]; then
    pass "a command slow in its lookup still fails"
else
    fail "a command slow in its lookup" "${out:-no line}"
fi

lab_verdict
