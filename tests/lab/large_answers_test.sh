#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A name with 40 A records: with no EDNS in the query its answer can't fit
# in a 512-byte reply, and the servers set TC. nsd sends no record with it,
# which is no answer: the lookup goes on to the secondary. dnsmasq sends the
# records that fit, which count. Through the library (lab_lookup).
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_require_nsd
lab_up

big=$LAB_FORTY
addresses=$(sed -n 1,40p <<<"$LAB_SIXTY_ADDRESSES")

# nsd in place of uplink 1's primary, serving example.test from a zone file.
start_nsd() { lab_start_nsd 1 "$LAB_PRIMARY"; }

# dnsmasq in place of uplink 1's secondary, with the same 40 records.
start_dnsmasq_big() {
    local records=()
    mapfile -t records < <(sed "s/^/--host-record=$big,/" <<<"$addresses")
    lab_stop_server 1 "$LAB_SECONDARY"
    _lab_serve 1 "$LAB_SECONDARY" dnsmasq dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address="$LAB_SECONDARY" \
        --port=53 --user=root --group=root --pid-file="$LAB_DIR/big.pid" --local=/example.test/ \
        --log-queries --log-facility="$LAB_DIR/logs/up1-$LAB_SECONDARY.log" "${records[@]}"
}

start_nsd
start_dnsmasq_big

# lab_lookup's lines for a lookup on the router.
lookup() { lab_router "$LAB_LOOKUP" "$@" 2>&1; }
ms_of() { sed -n 's/^ms //p' <<<"$1"; }

# Some of the 40 and nothing else: the cut list.
partial() {
    local got=$1 n
    [[ $got == found* ]] || return 1
    n=$(wc -w <<<"${got#found}")
    ((n >= 1 && n < 40)) || return 1
    [[ -n $(comm -23 <(tr ' ' '\n' <<<"${got#found }" | sort) <(sort <<<"$addresses")) ]] && return 1
    return 0
}

out=$(lookup -d wan1dev -s "$LAB_PRIMARY" -t 2000 "$big")
if [[ $(sed -n 1p <<<"$out") == none && $(sed -n 3p <<<"$out") == "why TRY_AGAIN EMSGSIZE" ]] &&
    (($(ms_of "$out") < 1000)); then
    pass "nsd: TC without a record is no answer (TRY_AGAIN, EMSGSIZE, $(ms_of "$out") ms)"
else
    fail "nsd: TC without a record" "$out"
fi

out=$(lookup -d wan1dev -s "$LAB_SECONDARY" -t 2000 "$big")
if partial "$(sed -n 1p <<<"$out")"; then
    pass "dnsmasq: TC with the records that fit yields them"
else
    fail "dnsmasq: TC with records" "$out"
fi

# Through the file: nsd is the primary; its cut reply sends the lookup on to
# the secondary at once.
out=$(lookup -d wan1dev -t 2000 "$big")
if partial "$(sed -n 1p <<<"$out")" && (($(ms_of "$out") < 1000)); then
    pass "primary TC without a record: the secondary's records ($(ms_of "$out") ms)"
else
    fail "primary TC without a record, then the secondary" "$out"
fi
expect_asked "the secondary was asked" 1 "$LAB_SECONDARY" "$big" yes

lab_verdict
