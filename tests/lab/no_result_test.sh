#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Lookups that cannot succeed give no result without waiting for replies that
# can't come, and leave nothing open (expect_lookup checks descriptors,
# children and processes on the router).
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

host=www.example.test
expect_lookup "a device that does not exist" none 0 300 -d nosuchdev -t 5000 $host
expect_lookup "a device that does not exist, explicit server" none 0 300 \
    -d nosuchdev -s 203.0.113.53 -t 5000 $host
expect_lookup "a device the zone script doesn't know" none 0 300 -d lo -t 5000 $host

# One server only, and it is down: one timeout, no second wait.
lab_nameserver_file <<'FILE'
#Interface wan1
nameserver 203.0.113.53
FILE
lab_stop_server 1 203.0.113.53
expect_lookup "an interface with one server, down: no result at once" none 0 1500 \
    -d wan1dev -t 3000 $host

lab_verdict
