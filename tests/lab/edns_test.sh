#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A name with 60 A records: its answer, 1,031 bytes, fits a 1,232-byte EDNS0
# buffer and not 512 bytes. With EDNS0 (the default of the calls that take
# options) nsd and dnsmasq each give all 60; without it nsd sets TC and
# sends no record, which is no answer (EMSGSIZE), and dnsmasq sets TC and
# sends the records that fit, which count: so the lookup moves on to the
# secondary at once. Through the calls that take options (lab_uplink).
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_require_nsd
lab_up
lab_start_nsd 1 "$LAB_PRIMARY"
mapfile -t records < <(lab_sixty_records)
lab_start_dnsmasq 1 "$LAB_SECONDARY" "${records[@]}"

expect_uplink "nsd, EDNS0: all 60" sixty - 0 1000 -d wan1dev -s "$LAB_PRIMARY" "$LAB_SIXTY"
expect_uplink "dnsmasq, EDNS0: all 60" sixty - 0 1000 -d wan1dev -s "$LAB_SECONDARY" "$LAB_SIXTY"
expect_uplink "through the device's section, EDNS0: all 60 from the primary (nsd)" \
    sixty - 0 1000 -d wan1dev "$LAB_SIXTY"
expect_uplink "nsd without EDNS0: TC and no record, EMSGSIZE" \
    none "TRY_AGAIN EMSGSIZE" 0 1000 -d wan1dev -E -s "$LAB_PRIMARY" "$LAB_SIXTY"
expect_uplink "dnsmasq without EDNS0: TC with the records that fit" \
    "some of sixty" - 0 1000 -d wan1dev -E -s "$LAB_SECONDARY" "$LAB_SIXTY"
expect_uplink "without EDNS0 through the section: EMSGSIZE at nsd, then dnsmasq at once" \
    "some of sixty" - 0 1000 -d wan1dev -E -t 5000 "$LAB_SIXTY"
expect_asked "dnsmasq, the secondary, was asked" 1 "$LAB_SECONDARY" "$LAB_SIXTY" yes

lab_verdict
