#!/usr/bin/env bash
# dnsq at work on a small router made of network namespaces: two uplinks,
# each with DNS servers of its own, and lookups sent through one device or
# the other with the dnsq command. Run as root on Debian: it installs what is
# missing, builds into build-demo/, raises the lab, shows, and removes it all.
set -euo pipefail
cd "$(dirname "$0")"

if [[ $(id -u) -ne 0 ]] || ! unshare --net --mount true 2>/dev/null; then
    echo "demo.sh: needs root with the right to make network namespaces (run it as root)" >&2
    exit 1
fi

# shellcheck source=scripts/install_missing.sh
source scripts/install_missing.sh
install_missing dnsmasq-base iproute2 cmake g++ ninja-build

build=$PWD/build-demo
echo "Building dnsq in $build ..."
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDNSQ_BUILD_TESTS=OFF &&
    cmake --build "$build" --target dnsq_tool; } >"$build/build.log" 2>&1; then
    tail -n 30 "$build/build.log" >&2
    echo "demo.sh: the build failed (whole log: $build/build.log)" >&2
    exit 1
fi
dnsq=$build/tools/dnsq

# shellcheck source=tests/lab/lab.sh
source tests/lab/lab.sh
export LAB_TMPDIR=$build/lab
lab_up

say() { printf '\n%s\n' "$*"; }

# Runs dnsq on the router and shows it as typed there, with its output.
show() {
    local out rc=0 start took
    printf '  router# dnsq %s\n' "$*"
    start=${EPOCHREALTIME//[!0-9]/}
    out=$(lab_router "$dnsq" "$@" 2>&1) || rc=$?
    took=$(((${EPOCHREALTIME//[!0-9]/} - start) / 1000))
    printf '    %s\n' "${out//$'\n'/$'\n'    }"
    if ((rc != 0)); then echo "    (exit status $rc)"; fi
    if [[ ${SHOW_TIME:-} ]]; then echo "    (answered after $took ms)"; fi
}

cat <<'TEXT'

The lab: a router with two uplinks, wan1dev and wan2dev. Behind each one sits
its own provider with DNS servers at the same two addresses, 203.0.113.53
(primary) and 203.0.113.54 (secondary), which give different answers for the
same name. The router routes to them through both uplinks, so only the device
a query is sent through decides who answers.
TEXT

say "1. One name, looked up through each uplink: each uplink's own server answers."
show -d wan1dev www.example.test
show -d wan2dev www.example.test

say "2. Where those lookups went: the zone script maps the device to its interface,
   and /tmp/resolv.conf.auto gives that interface's servers."
show --servers -d wan1dev
show --servers -d wan2dev

say "3. wan1's primary server goes down. Its port is closed, so the kernel says so
   at once (ICMP port unreachable): the lookup through wan1dev asks the
   secondary without waiting out the primary's 1000 ms timeout. -v reports
   each step: the primary's CONNREFUSED, then the secondary's answer."
lab_stop_server 1 "$LAB_PRIMARY"
SHOW_TIME=1 show -v -d wan1dev -t 1000 www.example.test

say "4. An explicit server, through wan2dev: that server alone is asked."
show -d wan2dev -s 203.0.113.54 www.example.test

lab_down
say "The lab is removed: its namespaces, servers and files are gone."
