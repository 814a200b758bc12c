#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Uplinks whose servers are IPv6: dnsmasq on 2001:db8:53::53 and ::54 in
# uplink 1's upstream, whose section in the file holds only IPv6 servers
# (A and AAAA both answered); a link-local server behind uplink 2, with and
# without a %scope; a dual-stack section, where the first two servers in
# file order are asked, whatever their family; ICMPv6 port unreachable and
# an `unreachable` route, each ending the transaction at once. Through the
# calls that take options (lab_uplink). The IPv6 servers answer with
# addresses of their own (lab.sh), so that each row sees who answered.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up
lab_ipv6
lab_start_dnsmasq 1 "$LAB_PRIMARY6"
lab_start_dnsmasq 1 "$LAB_SECONDARY6"
lab_start_dnsmasq 2 "$LAB_PRIMARY6"
lab_start_dnsmasq 2 "$LAB_LINK_LOCAL"
lab_nameserver_file <<FILE
#Interface wan1
nameserver $LAB_PRIMARY6
nameserver $LAB_SECONDARY6
#Interface wan2
nameserver $LAB_PRIMARY
nameserver $LAB_PRIMARY6
nameserver $LAB_SECONDARY
FILE

expect_uplink "IPv6-only section: A" "found 198.51.100.15" - 0 1000 -d wan1dev www.example.test
expect_uplink "IPv6-only section: AAAA" \
    "found 2001:db8:100::15" - 0 1000 -d wan1dev -T AAAA www.example.test
expect_uplink "an IPv6 server given: AAAA" \
    "found 2001:db8:100::16" - 0 1000 -d wan1dev -s "$LAB_SECONDARY6" -T AAAA www.example.test

expect_uplink "link-local with %wan2dev" \
    "found 2001:db8:100::26" - 0 1000 -s "$LAB_LINK_LOCAL%wan2dev" -T AAAA www.example.test
expect_uplink "link-local without a scope, through wan2dev" \
    "found 2001:db8:100::26" - 0 1000 -d wan2dev -s "$LAB_LINK_LOCAL" -T AAAA www.example.test
expect_uplink "link-local with neither scope nor device: refused" \
    none "NETDB_INTERNAL EINVAL" 0 1000 -s "$LAB_LINK_LOCAL" -T AAAA www.example.test

expect_uplink "dual-stack section: the first in file order (IPv4) answers" \
    "found 198.51.100.21" - 0 1000 -d wan2dev -t 5000 www.example.test
lab_stop_server 2 "$LAB_PRIMARY"
expect_uplink "dual-stack section: the second (IPv6) at once after a closed port" \
    "found 198.51.100.25" - 0 1000 -d wan2dev -t 5000 www.example.test

lab_stop_server 1 "$LAB_PRIMARY6"
expect_uplink "ICMPv6 port unreachable: ends at once" \
    none "TRY_AGAIN ECONNREFUSED" 0 1000 -d wan1dev -s "$LAB_PRIMARY6" -t 5000 www.example.test
expect_uplink "ICMPv6 port unreachable at the primary: the secondary at once" \
    "found 198.51.100.16" - 0 1000 -d wan1dev -t 5000 www.example.test
lab_unreachable6 1 2001:db8:dead::/64
expect_uplink "an IPv6 unreachable route on the path: ends at once" \
    none "TRY_AGAIN E*UNREACH" 0 1000 -d wan1dev -s 2001:db8:dead::53 -t 5000 www.example.test
expect_uplink "an unreachable primary: the secondary at once" \
    "found 198.51.100.16" - 0 1000 -d wan1dev -s 2001:db8:dead::53 -s "$LAB_SECONDARY6" -t 5000 \
    www.example.test

lab_verdict
