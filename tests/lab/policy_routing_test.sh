#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A multi-WAN router routes its second uplink by firewall mark: wan2's route
# to the servers is only in table 200, which `fwmark 0x200` selects. Bound to
# wan2dev but unmarked, a query finds no route, the kernel takes the server
# for a neighbour on the link, and nobody answers its ARP: the lookup waits
# out its timeout. Marked, it is answered; from wan2's own address with a
# `from` rule too; a mark that the process may not set is EPERM, a source
# that is not this host's EADDRNOTAVAIL, never ignored. Through the calls
# that take options (lab_uplink).
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up
lab_mark_routed_uplink 2 0x200 200

server=(-s "$LAB_PRIMARY" -t 1000)
expect_uplink "wan2dev without the mark: no route there, a timeout" \
    none "TRY_AGAIN ETIMEDOUT" 950 4000 -d wan2dev "${server[@]}" www.example.test
# qemu-user does not pass SO_MARK on (ENOPROTOOPT).
marks=1
if [[ -n ${DNSQ_EMULATOR:-} ]]; then
    marks=0
    echo "skip - the rows with a mark: under emulation ($DNSQ_EMULATOR), which sets no SO_MARK"
fi
if ((marks)); then
    expect_uplink "wan2dev with mark 0x200: wan2's upstream answers" \
        "found 198.51.100.21" - 0 1000 -d wan2dev -m 0x200 "${server[@]}" www.example.test
    expect_uplink "wan2dev with the mark, the servers of its section" \
        "found 198.51.100.21" - 0 1000 -d wan2dev -m 0x200 -t 1000 www.example.test
fi
expect_uplink "wan1dev, unmarked, as before" \
    "found 198.51.100.11" - 0 1000 -d wan1dev "${server[@]}" www.example.test

# From wan2's address alone, the main table sends it out through wan1.
expect_uplink "source 192.0.2.5 without a rule: the main table's uplink, wan1" \
    "found 198.51.100.11" - 0 1000 -S 192.0.2.5 "${server[@]}" www.example.test
lab_source_routed_uplink 2 200
expect_uplink "source 192.0.2.5 with 'from 192.0.2.5 lookup 200': wan2's upstream" \
    "found 198.51.100.21" - 0 1000 -S 192.0.2.5 "${server[@]}" www.example.test

if ((marks)); then
    expect_uplink "a mark without CAP_NET_ADMIN: EPERM, before anything is sent" \
        none "* EPERM" 0 1000 --unprivileged -d wan2dev -m 0x200 "${server[@]}" www.example.test
fi
expect_uplink "a source that is not this host's: EADDRNOTAVAIL" \
    none "* EADDRNOTAVAIL" 0 1000 -S 192.0.2.99 "${server[@]}" www.example.test

lab_verdict
