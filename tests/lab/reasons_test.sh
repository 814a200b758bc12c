#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Why a lookup gave no address, as the dnsq command tells it: one row per
# cause, from real servers where they give it (dnsmasq answers NXDOMAIN for
# unknown names under example.test, REFUSED for names outside it) and from
# the scripted server for what they don't. Each row runs on the router
# through the library's blocking lookup alone (lab_lookup, which also checks
# that the call leaves no descriptor or child behind), then through the
# command three times: plain, with -v and with -j, each on the library's
# non-blocking lookup. All must agree on the answer, the status and the
# message, which names the server and the step that failed as the
# library's steps tell them; the steps must be the expected queries. None
# may leave a process on the router.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=checks.sh
source "$here/checks.sh"
lab_require_root
lab_up

out=$LAB_DIR/reasons
mkdir -p "$out"

# The upstream side of a row, as ;-separated actions:
#   scripted N .A OPTION...   the scripted server in place of N's server .A
#   stop N .A                 N's server .A stopped: its port is closed
#   prohibit N .A             upstream N answers for .A with ICMP "prohibited"
#                             (the kernel sends 5 such errors in a burst, and
#                             shares its count with the port unreachables
#                             to the same router: so this is for uplink 2)
# Each is undone after the row.
upstream_actions=()
apply_upstream() {
    local action words
    upstream_actions=()
    [[ $1 == - ]] && return 0
    IFS=';' read -ra upstream_actions <<<"$1"
    for action in "${upstream_actions[@]}"; do
        read -ra words <<<"$action"
        local n=${words[1]} addr=203.0.113${words[2]}
        case ${words[0]} in
        scripted) lab_start_scripted "$n" "$addr" "${words[@]:3}" ;;
        stop) lab_stop_server "$n" "$addr" ;;
        prohibit)
            _lab_sysctl "$(_lab_upstream "$n")" net/ipv4/ip_forward 1
            ip -n "$(_lab_upstream "$n")" route add prohibit "$addr/32"
            ;;
        esac
    done
}
undo_upstream() {
    local action words
    for action in "${upstream_actions[@]}"; do
        read -ra words <<<"$action"
        local n=${words[1]} addr=203.0.113${words[2]}
        case ${words[0]} in
        scripted | stop)
            lab_stop_server "$n" "$addr"
            lab_start_dnsmasq "$n" "$addr"
            ;;
        prohibit)
            ip -n "$(_lab_upstream "$n")" route del prohibit "$addr/32"
            _lab_sysctl "$(_lab_upstream "$n")" net/ipv4/ip_forward 0
            ;;
        esac
    done
}

# run_on_router KEY PREP PROGRAM ARG...: PROGRAM on the router after the
# shell line PREP (run in the router's own mount namespace, so its changes
# to the files end with the command); its status, stdout and stderr go to
# $out/KEY.*.
run_on_router() {
    local key=$1 prep=$2 rc=0
    shift 2
    # Descriptors inherited from the test runner would count against a
    # lowered limit of open files.
    # shellcheck disable=SC2016 # expanded by the shell on the router
    lab_router bash -c 'close_fds() { local fd; for fd in /proc/$$/fd/*; do
            fd=${fd##*/}; ((fd > 2)) && eval "exec $fd>&-"; done; }
        '"$prep"'
        exec "$@"' prep "$@" >"$out/$key.out" 2>"$out/$key.err" || rc=$?
    echo "$rc" >"$out/$key.rc"
}

# The fields of a -j object that the rows check, one per line: outcome,
# addresses (sorted), the queries as "SERVER OUTCOME ...", and the name's
# bytes in hex. python3 -m json.tool checks it is JSON first.
json_fields() {
    python3 -m json.tool "$1" >/dev/null || return 1
    python3 -c '
import json, sys
o = json.load(open(sys.argv[1], encoding="ascii"))
print(o["outcome"])
print(" ".join(sorted(o["addresses"])))
print(" ".join("%s %s" % (q["server"] or "none", q["outcome"]) for q in o["queries"]))
print(o["name"].encode("latin-1").hex())
print(o["ms"])' "$1"
}

# The queries that -v told, as "SERVER OUTCOME ...".
verbose_queries() {
    sed -nE 's/^;; query ([^ :]+)( through [^:]*)?: ([A-Z_]+).*/\1 \3/p' "$1" | paste -sd' ' -
}

# .53 -> 203.0.113.53 in a list of queries.
expand() { sed -E 's/(^| )\.([0-9]+)/\1203.0.113.\2/g' <<<"$1"; }

# row WHAT UPSTREAM PREP STATUS OUTCOME MESSAGE QUERIES MS ARG...
#   MESSAGE: an extended regex for the whole stderr line of each run (after
#   -v's lines), or - for none.
#   QUERIES: the steps -v and -j must show, e.g. ".53 NXDOMAIN .54 NOERROR".
#   MS: MIN-MAX for the whole lookup as -j measures it.
row() {
    local what=$1 upstream=$2 prep=$3 status=$4 outcome=$5 message=$6 queries=$7 ms=$8
    shift 8
    local plain=$message
    local problems="" rc plain_out plain_err verbose_err text fields got_ms leftover
    apply_upstream "$upstream"
    run_on_router library "$prep" "$LAB_LOOKUP" "$@"
    run_on_router plain "$prep" "$LAB_DNSQ" "$@"
    run_on_router verbose "$prep" "$LAB_DNSQ" -v "$@"
    run_on_router json "$prep" "$LAB_DNSQ" -j "$@"
    undo_upstream

    # The library alone: the same answer, and no descriptor or child left.
    local want_library=none library
    [[ $outcome == NODATA ]] && want_library=empty
    [[ $status == 0 ]] && want_library="found $(_lab_sorted "$(<"$out/plain.out")")"
    library=$(sed -n 1p "$out/library.out")
    [[ $library == found* ]] && library="found $(_lab_sorted "${library#found}")"
    [[ $(<"$out/library.rc") == 0 ]] || problems+=" lab_lookup: $(<"$out/library.err");"
    [[ $library == "$want_library" ]] || problems+=" lab_lookup gave '$library';"

    rc=$(<"$out/plain.rc")
    plain_out=$(_lab_sorted "$(<"$out/plain.out")")
    plain_err=$(<"$out/plain.err")
    [[ $rc == "$status" ]] || problems+=" status $rc, expected $status;"
    if [[ $plain == - ]]; then
        [[ -z $plain_err ]] || problems+=" message '$plain_err', expected none;"
    elif [[ $(wc -l <"$out/plain.err") != 1 || ! $plain_err =~ ^$plain$ ]]; then
        problems+=" message '$plain_err', expected /$plain/;"
    fi

    # -v: the same answer, each step before it, then its message.
    [[ $(<"$out/verbose.rc") == "$rc" ]] || problems+=" -v status $(<"$out/verbose.rc");"
    [[ $(_lab_sorted "$(<"$out/verbose.out")") == "$plain_out" ]] ||
        problems+=" -v printed '$(<"$out/verbose.out")';"
    verbose_err=$(grep -v '^;; ' "$out/verbose.err" || true)
    if [[ $message == - ]]; then
        [[ -z $verbose_err ]] || problems+=" -v message '$verbose_err', expected none;"
    elif [[ $(tail -n 1 "$out/verbose.err") != "$verbose_err" || ! $verbose_err =~ ^$message$ ]]; then
        problems+=" -v wrote '$(<"$out/verbose.err")', expected ;; lines, then /$message/;"
    fi
    if [[ $status != 2 && $(verbose_queries "$out/verbose.err") != "$(expand "$queries")" ]]; then
        problems+=" -v queries '$(verbose_queries "$out/verbose.err")';"
    fi

    # -j: the same status and message as -v, and the same answer as an object.
    [[ $(<"$out/json.rc") == "$rc" ]] || problems+=" -j status $(<"$out/json.rc");"
    [[ $(<"$out/json.err") == "$verbose_err" ]] || problems+=" -j message '$(<"$out/json.err")';"
    if [[ $status == 2 ]]; then
        [[ ! -s $out/json.out ]] || problems+=" -j printed $(<"$out/json.out");"
    elif ! text=$(json_fields "$out/json.out"); then
        problems+=" -j printed no JSON: $(<"$out/json.out");"
    else
        mapfile -t fields <<<"$text"
        [[ ${fields[0]} == "$outcome" ]] || problems+=" -j outcome ${fields[0]};"
        [[ ${fields[1]} == "$plain_out" ]] || problems+=" -j addresses '${fields[1]}';"
        [[ ${fields[2]} == "$(expand "$queries")" ]] || problems+=" -j queries '${fields[2]}';"
        got_ms=${fields[4]}
        ((got_ms >= ${ms%-*} && got_ms <= ${ms#*-})) || problems+=" -j took $got_ms ms;"
    fi

    leftover=$(ip netns pids "$LAB_NS_ROUTER")
    [[ -z $leftover ]] || problems+=" processes left on the router: $leftover;"
    if [[ -z $problems ]]; then
        pass "$what: status $rc${plain_err:+, $plain_err}"
    else
        fail "$what" "${problems% ;}"
    fi
}

# For the messages, which are regexes: the servers' network and the host.
S='203\.0\.113\.'
H='www\.example\.test'
# EMFILE as glibc and as musl word it (the table's | can't alternate).
EMFILE='\((Too many open files)?(No file descriptors available)?\)'
write_file() { printf 'printf %q > /tmp/resolv.conf.auto' "$1"; }
host=www.example.test
# /bin/sh gone: an empty tmpfs over its directory, for the one command.
# shellcheck disable=SC2016 # expanded on the router
no_shell='mount -t tmpfs lab-no-shell "$(dirname "$(realpath /bin/sh)")"'
label64=$(printf 'a%.0s' {1..64})

while IFS='|' read -r what upstream prep status outcome message queries ms args; do
    [[ -z $what || $what == \#* ]] && continue
    # A limit of emulation: qemu-user itself needs more descriptors than
    # such a row leaves the program, and can't even start it.
    if [[ -n ${DNSQ_EMULATOR:-} && $prep == *'ulimit -n'* ]]; then
        echo "skip - $what: under emulation ($DNSQ_EMULATOR), which needs more descriptors"
        continue
    fi
    read -ra words <<<"$args"
    [[ $prep == - ]] && prep=:
    # Under emulation the programs are wrapper scripts for qemu-user, which
    # needs more descriptors than a lowered limit leaves, and a shell.
    if [[ ($prep == *ulimit* || $prep == "$no_shell") && $(head -c 4 "$LAB_DNSQ") != $'\x7fELF' ]]; then
        echo "skip - $what: not under emulation"
        continue
    fi
    row "$what" "$upstream" "$prep" "$status" "$outcome" "$message" "$queries" "$ms" "${words[@]}"
done <<TABLE
# what | upstream | router prep | status | outcome | message | queries | ms | dnsq arguments
A records through the file|-|-|0|NOERROR|-|.53 NOERROR|0-500|-d wan1dev $host
no device: the file's first section|-|-|0|NOERROR|-|.53 NOERROR|0-500|$host
no device, explicit server|-|-|0|NOERROR|-|.54 NOERROR|0-500|-s 203.0.113.54 $host
every A record of the reply|-|-|0|NOERROR|-|.53 NOERROR|0-500|-d wan2dev two.example.test
name error at the primary: the secondary answers|-|-|0|NOERROR|-|.53 NXDOMAIN .54 NOERROR|0-500|-d wan1dev fallback.example.test
no A record at the primary: its answer stands|-|-|1|NODATA|dnsq: v6only\.example\.test: no address \(NODATA: no A record\) at ${S}53 through wan1dev|.53 NODATA|0-500|-d wan1dev v6only.example.test
no such name at either server|-|-|1|NXDOMAIN|dnsq: nosuch\.example\.test: not found \(NXDOMAIN\) at ${S}54 through wan1dev|.53 NXDOMAIN .54 NXDOMAIN|0-500|-d wan1dev nosuch.example.test
no such name, explicit server|-|-|1|NXDOMAIN|dnsq: nosuch\.example\.test: not found \(NXDOMAIN\) at ${S}53|.53 NXDOMAIN|0-500|-s 203.0.113.53 nosuch.example.test
REFUSED by both servers|-|-|3|NO_RECOVERY|dnsq: www\.other\.test: query refused or not understood \(REFUSED, FORMERR or NOTIMP\) at ${S}54 through wan2dev|.53 NO_RECOVERY .54 NO_RECOVERY|0-500|-d wan2dev www.other.test
NOTIMP from the only server|scripted 1 .53 --rcode 4|-|3|NO_RECOVERY|dnsq: ${H}: query refused or not understood \(REFUSED, FORMERR or NOTIMP\) at ${S}53 through wan1dev|.53 NO_RECOVERY .53 NO_RECOVERY|0-500|-d wan1dev -s 203.0.113.53 $host
SERVFAIL from the only server|scripted 1 .53 --rcode 2|-|3|SERVFAIL|dnsq: ${H}: server failure \(SERVFAIL\) at ${S}53 through wan1dev|.53 SERVFAIL|0-500|-d wan1dev -s 203.0.113.53 $host
SERVFAIL at the primary: the secondary answers|scripted 1 .53 --rcode 2|-|0|NOERROR|-|.53 SERVFAIL .54 NOERROR|0-500|-d wan1dev $host
silent primary: the secondary answers after the timeout|scripted 2 .53 --silent|-|0|NOERROR|-|.53 TIMEOUT .54 NOERROR|300-900|-d wan2dev -t 300 $host
both silent|scripted 2 .53 --silent;scripted 2 .54 --silent|-|3|TIMEOUT|dnsq: ${H}: no reply from ${S}54 through wan2dev within 300 ms|.53 TIMEOUT .54 TIMEOUT|600-1200|-d wan2dev -t 300 $host
silent explicit server, no device|scripted 1 .53 --silent|-|3|TIMEOUT|dnsq: ${H}: no reply from ${S}53 within 300 ms|.53 TIMEOUT|300-900|-t 300 -s 203.0.113.53 $host
closed port: refused at once|stop 1 .53|-|3|CONNREFUSED|dnsq: ${H}: connection refused \(ICMP port unreachable\) at ${S}53 through wan1dev|.53 CONNREFUSED|0-1000|-d wan1dev -s 203.0.113.53 -t 2000 $host
closed port at the primary: the secondary at once|stop 1 .53|-|0|NOERROR|-|.53 CONNREFUSED .54 NOERROR|0-1000|-d wan1dev -t 2000 $host
one server in the section, its port closed|stop 1 .53|$(write_file $'#Interface wan1\nnameserver 203.0.113.53\n')|3|CONNREFUSED|dnsq: ${H}: connection refused \(ICMP port unreachable\) at ${S}53 through wan1dev|.53 CONNREFUSED|0-1000|-d wan1dev -t 2000 $host
another ICMP error|prohibit 2 .99|-|3|UNREACHABLE|dnsq: ${H}: host unreachable \(ICMP\) at ${S}99 through wan2dev|.99 UNREACHABLE|0-1000|-d wan2dev -s 203.0.113.99 -t 2000 $host
a device that does not exist, through the file|-|-|3|NO_INTERFACE|dnsq: nosuchdev: no interface for this device \(the zone script gave none\)||0-300|-d nosuchdev -t 2000 $host
no such device|-|-|3|NO_SUCH_DEVICE|dnsq: nosuchdev: no such device|.53 NO_SUCH_DEVICE|0-300|-d nosuchdev -s 203.0.113.53 -t 2000 $host
a device the zone script doesn't know|-|-|3|NO_INTERFACE|dnsq: lo: no interface for this device \(the zone script gave none\)||0-300|-d lo -t 2000 $host
no zone script|-|rm /lib/zone/zone_api.sh|3|NO_ZONE_SCRIPT|dnsq: no zone script at /lib/zone/zone_api\.sh||0-300|-d wan1dev $host
the zone script's shell can't start|-|close_fds; ulimit -n 4|3|ZONE_SCRIPT_FAILED|dnsq: /lib/zone/zone_api\.sh: could not start its shell ${EMFILE}||0-300|-d wan1dev $host
no shell for the zone script|-|$no_shell|3|ZONE_SCRIPT_FAILED|dnsq: /lib/zone/zone_api\.sh: could not start its shell: no /bin/sh||0-300|-d wan1dev $host
no name-server file|-|rm /tmp/resolv.conf.auto|3|NO_FILE|dnsq: /tmp/resolv\.conf\.auto: no such file \(use -s ADDR to ask a server directly\)||0-300|-d wan1dev $host
name-server file writable by others|-|chmod 666 /tmp/resolv.conf.auto|3|FILE_REFUSED|dnsq: /tmp/resolv\.conf\.auto: refused .*||0-300|-d wan1dev $host
name-server file of another owner|-|chown 65534 /tmp/resolv.conf.auto|3|FILE_REFUSED|dnsq: /tmp/resolv\.conf\.auto: refused .*||0-300|$host
name-server file that is a FIFO|-|rm /tmp/resolv.conf.auto; mkfifo /tmp/resolv.conf.auto|3|FILE_REFUSED|dnsq: /tmp/resolv\.conf\.auto: refused .*||0-300|-d wan1dev $host
no section for the interface|-|$(write_file $'#Interface wan2\nnameserver 203.0.113.53\n')|3|NO_SECTION|dnsq: /tmp/resolv\.conf\.auto: no section for interface wan1||0-300|-d wan1dev $host
no section at all, no device|-|$(write_file $'nameserver 203.0.113.53\n')|3|NO_SECTION|dnsq: /tmp/resolv\.conf\.auto: no section for any interface||0-300|$host
a section without a server|-|$(write_file $'#Interface wan1\n')|3|NO_SERVER|dnsq: /tmp/resolv\.conf\.auto: no name server for interface wan1||0-300|-d wan1dev $host
the uplink's broadcast address: connecting is refused|-|-|3|CONNECT_DENIED|dnsq: ${H}: query not sent \(Permission denied: a broadcast address, or a route forbids it\) at 192\.0\.2\.3 through wan1dev|192.0.2.3 CONNECT_DENIED|0-300|-d wan1dev -s 192.0.2.3 $host
an empty label|-|-|2|-|dnsq: a\.\.b: not a host name \(empty label\)|-|0-0|-t 300 -d wan1dev a..b
a label over 63 bytes|-|-|2|-|dnsq: ${label64}\.test: not a host name \(label longer than 63 bytes\)|-|0-0|-t 300 -d wan1dev ${label64}.test
a device name of 16 characters|-|-|2|-|dnsq: device name longer than 15 characters: 'sixteen-chars-xx' .*|-|0-0|-t 300 -d sixteen-chars-xx $host
server 0.0.0.0|-|-|2|-|dnsq: 0\.0\.0\.0 names no address .*|-|0-0|-t 300 -s 0.0.0.0 $host
server 255.255.255.255|-|-|2|-|dnsq: 255\.255\.255\.255 names no address .*|-|0-0|-t 300 -s 255.255.255.255 $host
TABLE

# A name full of quotes, backslashes and control bytes comes back whole in
# the JSON object. dnsmasq has no such name.
odd=$'q"uo\\te\x01\x1f\x7f\xc3\xa9\t.example.test'
run_on_router json : "$LAB_DNSQ" -j -s 203.0.113.53 "$odd"
if ! text=$(json_fields "$out/json.out"); then
    fail "a name of quotes and control bytes in JSON" "not JSON: $(<"$out/json.out")"
else
    mapfile -t fields <<<"$text"
    want=$(printf '%s' "$odd" | od -An -tx1 | tr -d ' \n')
    if [[ ${fields[3]} == "$want" && ${fields[0]} == NXDOMAIN && $(<"$out/json.rc") == 1 ]]; then
        pass "a name of quotes and control bytes comes back whole in JSON"
    else
        fail "a name of quotes and control bytes in JSON" "$(<"$out/json.out")"
    fi
fi

lab_verdict
