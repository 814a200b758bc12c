#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The secondary is asked only when the primary yields no host entry: after a
# name error, or after the whole timeout when the primary is down or silent;
# a primary's reply without an A record is the lookup's answer. Each server
# gets the timeout once.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

expect_lookup "primary: no such name; the secondary answers" 198.51.100.12 0 500 \
    -d wan1dev fallback.example.test
expect_asked "the secondary was asked after the name error" 1 203.0.113.54 \
    fallback.example.test yes

expect_lookup "primary: no A record; its empty entry is the answer" empty 0 500 \
    -d wan1dev v6only.example.test
expect_asked "the primary was asked for the name without A record" 1 203.0.113.53 \
    v6only.example.test yes
expect_asked "the secondary was never asked for it" 1 203.0.113.54 v6only.example.test no

# A stopped server's port is closed: the ICMP error ends the wait for it at
# once, well before its timeout of 3 s.
lab_stop_server 2 203.0.113.53
expect_lookup "primary down: the secondary answers at once" 198.51.100.22 0 1500 \
    -d wan2dev -t 3000 www.example.test

lab_start_scripted 2 203.0.113.53 --silent
expect_lookup "primary silent: the secondary answers after the timeout" 198.51.100.22 300 800 \
    -d wan2dev -t 300 www.example.test
expect_asked "the silent primary was asked" 2 203.0.113.53 www.example.test yes

lab_start_scripted 2 203.0.113.54 --silent
expect_lookup "both silent: no result after twice the timeout" none 800 1100 \
    -d wan2dev -t 400 www.example.test

lab_verdict
