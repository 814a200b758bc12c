# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR
# Checks for the lab tests. Each prints "ok - WHAT" or "FAIL - WHAT: why";
# a test script goes on after a failure and ends with lab_verdict.
#
# Programs, from the environment: LAB_LOOKUP (lab_lookup, the public header),
# LAB_DNSQ (the dnsq command), LAB_THREADS (lab_threads), LAB_PAIR (lab_pair),
# LAB_LOOKUPS (lab_lookups), LAB_EXAMPLE (examples/event_loop_lookup.c).

# shellcheck source=lab.sh
source "$(dirname "${BASH_SOURCE[0]}")/lab.sh"

LAB_FAILED=0
# What starting a command on the router may add to its time: the command
# is timed from outside, the library call from inside. Natively 200 ms is
# plenty; under emulation on a loaded machine a start alone may take more,
# so a command that took longer is judged again against what a start costs
# just then (lab_command_allowance).
LAB_COMMAND_SETUP_MS=200

pass() { echo "ok - $1"; }
fail() {
    echo "FAIL - $1: $2"
    LAB_FAILED=$((LAB_FAILED + 1))
}

lab_verdict() {
    if ((LAB_FAILED > 0)); then
        echo "$LAB_FAILED check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}

_lab_now_ms() {
    local us=${EPOCHREALTIME//[!0-9]/}
    echo $((10#$us / 1000))
}

# lab_command_allowance PROGRAM [ARGUMENT]...: what starting PROGRAM on the
# router may add to a command's time now, in ms: twice what a run of it
# that makes no lookup (ARGUMENTs that only print) takes, and
# LAB_COMMAND_SETUP_MS for the difference between two starts.
lab_command_allowance() {
    local start
    start=$(_lab_now_ms)
    lab_router "$@" >/dev/null 2>&1 || true
    echo $((LAB_COMMAND_SETUP_MS + 2 * ($(_lab_now_ms) - start)))
}

# Words in ascending order, one space apart: addresses compare as sets.
_lab_sorted() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort | paste -sd' ' -; }

# _lab_judge WHAT WANT GOT MS MIN MAX
_lab_judge() {
    if [[ $3 != "$2" ]]; then
        fail "$1" "expected '$2', got '$3'"
    elif (($4 < $5 || $4 > $6)); then
        fail "$1" "took $4 ms, expected $5 to $6 ms"
    else
        pass "$1 ($4 ms)"
    fi
}

# expect_lookup WHAT EXPECTED MIN_MS MAX_MS [DNSQ_ARGUMENT]...
#   EXPECTED: the addresses (any order), "empty" for an entry without any
#   address, or "none" for no result. The lookup is made on the router twice:
#   through the public header (lab_lookup, which also checks that the call
#   left no descriptor open and no child behind) and with the dnsq command.
#   Both must give EXPECTED within MIN_MS to MAX_MS, and no process may be
#   left running on the router afterwards. Then `dnsq -j` (the lookup made
#   step by step) must give the same status and addresses as plain dnsq.
expect_lookup() {
    local what=$1 want=$2 min=$3 max=$4
    shift 4
    local out rc=0 got ms start leftover
    [[ $want == none || $want == empty ]] || want=$(_lab_sorted "$want")

    out=$(lab_router "$LAB_LOOKUP" "$@" 2>&1) || rc=$?
    if ((rc != 0)); then
        fail "$what [library]" "lab_lookup exited $rc: $out"
    else
        got=$(sed -n 1p <<<"$out")
        [[ $got == found* ]] && got=$(_lab_sorted "${got#found}")
        ms=$(sed -n 's/^ms //p' <<<"$out")
        _lab_judge "$what [library]" "$want" "$got" "$ms" "$min" "$max"
    fi

    rc=0
    start=$(_lab_now_ms)
    out=$(lab_router "$LAB_DNSQ" "$@" 2>/dev/null) || rc=$?
    ms=$(($(_lab_now_ms) - start))
    # Status 1: the DNS answered without an address (an empty entry, or a
    # name error for the last server); 3: no answer could be had.
    case $rc in
    0) got=$(_lab_sorted "$out") ;;
    1 | 3)
        if [[ -z $out && ($want == none || ($want == empty && $rc == 1)) ]]; then
            got=$want
        else
            got="exit $rc, printed '$out'"
        fi
        ;;
    *) got="exit $rc, printed '$out'" ;;
    esac
    local allowance=$LAB_COMMAND_SETUP_MS
    ((ms <= max + allowance)) || allowance=$(lab_command_allowance "$LAB_DNSQ" --version)
    _lab_judge "$what [dnsq]" "$want" "$got" "$ms" "$min" $((max + allowance))

    # dnsq -j makes the lookup step by step from the building blocks: the
    # same status and addresses as the library's own lookup just now.
    local plain_rc=$rc plain_out
    plain_out=$(_lab_sorted "$out")
    rc=0
    out=$(lab_router "$LAB_DNSQ" -j "$@" 2>/dev/null) || rc=$?
    got=$(python3 -c 'import json, sys; print(" ".join(sorted(json.loads(sys.argv[1])["addresses"])))' \
        "$out" 2>&1) || got="not JSON: $out"
    if [[ $rc == "$plain_rc" && $got == "$plain_out" ]]; then
        pass "$what [dnsq -j]"
    else
        fail "$what [dnsq -j]" "exit $rc and '$got', plain dnsq exit $plain_rc and '$plain_out'"
    fi

    leftover=$(ip netns pids "$LAB_NS_ROUTER")
    [[ -z $leftover ]] || fail "$what" "processes left on the router: $leftover"
}

# expect_servers DEVICE INTERFACE PRIMARY SECONDARY: what `dnsq --servers`
# shows for DEVICE names the interface, then the primary, then the secondary.
expect_servers() {
    local out rc=0 pattern
    out=$(lab_router "$LAB_DNSQ" --servers -d "$1" 2>&1) || rc=$?
    pattern="$2.*${3//./\\.}.*${4//./\\.}"
    if ((rc == 0)) && [[ $(tr '\n' ' ' <<<"$out") =~ $pattern ]]; then
        pass "dnsq --servers -d $1 shows $2, $3, $4"
    else
        fail "dnsq --servers -d $1" "exit $rc, printed: $out"
    fi
}

# expect_asked WHAT N ADDR NAME yes|no: whether the server at ADDR behind
# uplink N was asked NAME, from its query log.
expect_asked() {
    local asked=no i
    # A server may log a query a moment after it answered it.
    for ((i = 0; i < 10; i++)); do
        grep -qxF "$4" <<<"$(lab_queries "$2" "$3")" && asked=yes && break
        sleep 0.05
    done
    if [[ $asked == "$5" ]]; then
        pass "$1"
    else
        fail "$1" "$3 behind uplink $2 asked $4: $asked, expected $5"
    fi
}

# lab_wait_end PID SECONDS: waits for the child PID to end, at most SECONDS;
# returns its status, or 124 (after killing it) if it was still running.
# A test that signals a lab ends with a clear failure, never waits forever.
lab_wait_end() {
    local pid=$1 i rc=0
    for ((i = 0; i < $2 * 50; i++)); do
        _lab_ours "$pid" || break
        sleep 0.02
    done
    if _lab_ours "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 124
    fi
    wait "$pid" || rc=$?
    return "$rc"
}

# lab_wait_file FILE SECONDS: true once FILE is there and not empty.
lab_wait_file() {
    local i
    for ((i = 0; i < $2 * 50; i++)); do
        [[ -s $1 ]] && return 0
        sleep 0.02
    done
    return 1
}

# _lab_as_wanted WANT FIRST_LINE: FIRST_LINE ("found ADDR...", "empty",
# "none") as expect_uplink's WANT would say it, when it fits WANT.
_lab_as_wanted() {
    local want=$1 got=$2 n
    case $want in
    sixty)
        [[ $(_lab_sorted "${got#found}") == "$(_lab_sorted "$LAB_SIXTY_ADDRESSES")" ]] && got=sixty
        ;;
    "some of sixty")
        n=$(wc -w <<<"${got#found}")
        if [[ $got == found* ]] && ((n >= 1 && n < 60)) &&
            [[ -z $(comm -23 <(tr ' ' '\n' <<<"${got#found }" | sort) <(sort <<<"$LAB_SIXTY_ADDRESSES")) ]]; then
            got="some of sixty"
        fi
        ;;
    found*) [[ $got == found* ]] && got="found $(_lab_sorted "${got#found}")" ;;
    esac
    echo "$got"
}

# expect_uplink WHAT WANT WHY MIN_MS MAX_MS [--unprivileged] LAB_UPLINK_ARGUMENT...
#   A lookup on the router through the calls that take options (lab_uplink),
#   then with the dnsq command where it takes the same arguments (one
#   server at most). WANT: "found ADDR..." (any order), "empty", "none",
#   "sixty" (every one of $LAB_SIXTY_ADDRESSES) or "some of sixty" (1 to 59
#   of them); WHY: the pattern lab_uplink's "why" line must match, or - (no
#   result line wanted). The call must end within MIN_MS to MAX_MS and leave
#   no descriptor open; the command must print those addresses with status
#   0, or nothing with status 3 (2 for what the library refuses, EINVAL).
#   --unprivileged: both without CAP_NET_ADMIN and CAP_NET_RAW.
expect_uplink() {
    local what=$1 want=$2 why=$3 min=$4 max=$5 out rc=0 got got_why ms run=lab_router
    shift 5
    if [[ ${1:-} == --unprivileged ]]; then
        run=lab_router_unprivileged
        shift
    fi
    [[ $want == found* ]] && want="found $(_lab_sorted "${want#found}")"
    out=$("$run" "$LAB_UPLINK" "$@" 2>&1) || rc=$?
    got=$(_lab_as_wanted "$want" "$(sed -n 1p <<<"$out")")
    ms=$(sed -n 's/^ms //p' <<<"$out")
    got_why=$(sed -n 's/^why //p' <<<"$out")
    if ((rc != 0)); then
        fail "$what" "lab_uplink exited $rc: $out"
    elif [[ $got != "$want" ]]; then
        fail "$what" "expected '$want', got: $(tr '\n' ' ' <<<"$out")"
    elif [[ $why != - ]] && [[ $got_why != $why ]]; then # shellcheck disable=SC2053
        fail "$what" "expected why '$why', got: $(tr '\n' ' ' <<<"$out")"
    elif [[ -z $ms ]] || ((ms < min || ms > max)); then
        fail "$what" "took ${ms:-?} ms, expected $min to $max ms"
    else
        pass "$what ($ms ms)"
    fi
    _lab_expect_command "$what" "$run" "$want" "$got_why" "$@"
}

_lab_expect_command() {
    local what=$1 run=$2 want=$3 why=$4 args=() servers=0 out rc=0 status=3 got
    shift 4
    while (($# > 1)); do
        case $1 in
        -d | -t) args+=("$1" "$2") ;;
        -s) args+=(-s "$2") && servers=$((servers + 1)) ;;
        -T) args+=(--type "$2") ;;
        -m) args+=(--mark "$2") ;;
        -S) args+=(--source "$2") ;;
        -E) args+=(--no-edns) && shift && continue ;;
        *) return 0 ;;
        esac
        shift 2
    done
    ((servers <= 1)) || return 0
    out=$("$run" "$LAB_DNSQ" "${args[@]}" "$1" 2>/dev/null) || rc=$?
    [[ $want == empty ]] && status=1
    [[ $want == none || $want == empty ]] || status=0
    [[ $why == "NETDB_INTERNAL EINVAL" ]] && status=2
    got=none
    [[ -n $out ]] && got=$(_lab_as_wanted "$want" "found $(tr '\n' ' ' <<<"$out")")
    if [[ $rc == "$status" && $got == "$want" ]]; then
        pass "$what [dnsq]"
    else
        fail "$what [dnsq]" "exit $rc (expected $status), printed '$(tr '\n' ' ' <<<"$out")'"
    fi
}
