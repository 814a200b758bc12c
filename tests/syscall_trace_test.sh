#!/usr/bin/env bash
# One transaction makes only the system calls of the exchange: socket,
# setsockopt (IP_RECVERR, then SO_BINDTODEVICE with a device), connect,
# getrandom, the send, the wait, the receive, close, and heap growth at most;
# recvmsg takes an ICMP error off the socket's queue, should one come. The C
# library may make send and recv as sendto and recvfrom; they are counted as
# those.
#   syscall_trace_test.sh DRIVER
set -uo pipefail
driver=$1
skip=77
[[ -n ${CI:-} ]] && skip=1  # under CI a missing tool or sandbox is a failure

# A limit of emulation, so a skip even under CI: strace would see qemu-user's
# own host system calls, and qemu's -strace does not tell the threads of the
# driver from those of its scripted server.
if [[ -n ${DNSQ_EMULATOR:-} ]]; then
    echo "SKIP under emulation ($DNSQ_EMULATOR): strace cannot see the target's own system calls"
    exit 77
fi

if ! command -v strace >/dev/null; then
    echo "strace is not installed"
    exit $skip
fi

# LeakSanitizer can't run under ptrace; the trace is about the calls only.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

allowed=" socket setsockopt connect getrandom sendto ppoll poll recvfrom recvmsg close brk mmap munmap madvise "
fail=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

check() {
    local device=$1 required=$2 options=$3
    strace -f -qq -o "$log" "$driver" $device
    local rc=$?
    if ((rc == 77)); then
        echo "driver: no sandbox"
        exit $skip
    fi
    if ((rc != 0)); then
        echo "driver failed ($rc) with device '${device}'"
        fail=1
        return
    fi
    # The calls of the thread that wrote the markers, between them. A call
    # that another thread's interrupted (strace -f writes "NAME(ARGS
    # <unfinished ...>", then "<... NAME resumed>REST") is put back whole
    # first, as the load makes it now and then.
    local lines calls
    lines=$(awk '
        / <unfinished \.\.\.>$/ { sub(/ <unfinished \.\.\.>$/, ""); held[$1] = $0; next }
        $2 == "<..." && ($1 in held) {
            rest = $0
            sub(/^[^<]*<\.\.\. [a-z_0-9]+ resumed>/, "", rest)
            $0 = held[$1] rest
            delete held[$1]
        }
        /write\(-1, "dnsq-begin"/ { pid = $1; on = 1; next }
        on && $1 == pid && /write\(-1, "dnsq-end"/ { exit }
        on && $1 == pid && $2 !~ /^</ { print }' "$log")
    calls=$(awk 'match($2, /^[a-z_0-9]+\(/) { print substr($2, 1, RLENGTH - 1) }' <<<"$lines" |
        sed -e 's/^send$/sendto/' -e 's/^recv$/recvfrom/')
    if [[ -z $calls ]]; then
        echo "no system calls seen between the markers"
        fail=1
        return
    fi
    local name
    for name in $calls; do
        if [[ $allowed != *" $name "* ]]; then
            echo "unexpected system call '$name' (device '${device}')"
            fail=1
        fi
    done
    # Each as often as listed: one socket, one datagram each way.
    for name in $(tr ' ' '\n' <<<"$required" | sort -u); do
        local count want
        count=$(grep -cx "$name" <<<"$calls")
        want=$(tr ' ' '\n' <<<"$required" | grep -cx "$name")
        if ((count != want)); then
            echo "system call '$name' made $count times, want $want (device '${device}')"
            fail=1
        fi
    done
    # The options set, in order: errors heard, then the device bound.
    local set
    set=$(awk '$2 ~ /^setsockopt\(/ { print $4 }' <<<"$lines" | tr -d ',' | tr '\n' ' ')
    if [[ $set != "$options " ]]; then
        echo "socket options set: '$set', want '$options' (device '${device}')"
        fail=1
    fi
    # The random source must not wait for the entropy pool: at boot that
    # would hold the lookup. (The C library's own getrandom calls, malloc's
    # among them, lie outside the markers.)
    local blocking
    blocking=$(awk '$2 ~ /^getrandom\(/ && !/GRND_NONBLOCK/' <<<"$lines")
    if [[ -n $blocking ]]; then
        echo "getrandom without GRND_NONBLOCK: $blocking (device '${device}')"
        fail=1
    fi
    if ! grep -qxE 'ppoll|poll' <<<"$calls"; then
        echo "no wait (ppoll or poll) seen (device '${device}')"
        fail=1
    fi
    # In this order: the socket's options before connect, so that the
    # route is the device's; the socket closed last.
    local order
    order=$(grep -xE "$(tr ' ' '|' <<<"$required")" <<<"$calls" | tr '\n' ' ')
    if [[ $order != "$required " ]]; then
        echo "system calls in the order '$order', want '$required' (device '${device}')"
        fail=1
    fi
    echo "device '${device}':" $calls
}

check "" "socket setsockopt connect getrandom sendto recvfrom close" "IP_RECVERR"
check lo "socket setsockopt setsockopt connect getrandom sendto recvfrom close" \
    "IP_RECVERR SO_BINDTODEVICE"
exit $fail
