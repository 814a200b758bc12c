#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The timeout as a person sees it, against a server that answers after 1.2 s:
# 1000 ms is too short, 1500 ms and 0 (10 s) are long enough.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

lab_start_scripted 2 203.0.113.53 --delay-ms 1200 --answer 198.51.100.29
ask=(-d wan2dev -s 203.0.113.53)
expect_lookup "1000 ms: no result" none 1000 1400 "${ask[@]}" -t 1000 www.example.test
# The server answers one query at a time: let the late replies go first.
sleep 1.5
expect_lookup "1500 ms: the answer" 198.51.100.29 1200 1500 "${ask[@]}" -t 1500 www.example.test
expect_lookup "0 (10 s): the answer" 198.51.100.29 1200 1600 "${ask[@]}" -t 0 www.example.test

lab_verdict
