# shellcheck shell=bash
# A small router in network namespaces, with real DNS servers behind its two
# uplinks, for the end-to-end tests and the demo. Source it, then lab_up.
#
#   router                               upstream 1 (and 2 alike)
#   wan1dev 192.0.2.1/30  <-- veth -->  isp 192.0.2.2/30, 203.0.113.53, .54
#   wan2dev 192.0.2.5/30  <-- veth -->  isp 192.0.2.6/30, 203.0.113.53, .54
#
# Both upstreams own the same server addresses and the router routes
# 203.0.113.0/24 through both uplinks (wan1 metric 100, wan2 metric 200), so
# only the device a query is bound to decides which upstream answers it. Each
# upstream runs dnsmasq as primary (.53) and as secondary (.54), answering
# from its own command line (N is the uplink's number):
#
#   name                   primary 203.0.113.53      secondary 203.0.113.54
#   www.example.test       198.51.100.N1             198.51.100.N2
#   two.example.test       198.51.100.N1 and .N3     198.51.100.N2
#   fallback.example.test  no such name (NXDOMAIN)   198.51.100.N2
#   v6only.example.test    AAAA only, no A record    198.51.100.N2
#   any other *.example.test: no such name at both
#
# The router's own files (router/ beside this file: resolv.conf.auto and the
# stand-in zone_api.sh) reach every router command through router_exec.sh,
# in a mount namespace that ends with the command.
#
#   lab_require_root             skip (77), or fail under CI, without root
#   lab_require_nsd              likewise without nsd
#   lab_up / lab_down            raise / remove it all; lab_up arms a trap on
#                                EXIT, INT and TERM that runs lab_down
#
# Signal a lab's script only once lab_up has returned and the script waits
# in a command without $(...) (a loop of sleep, a lookup): bash 5.2 runs a
# trap whose signal is pending as it parses a command substitution inside
# that parse, where the trap's own text fails ("unexpected EOF while
# looking for matching `)'"), and the signal is lost. A test that signals a
# lab waits for its end with a bound (lab_wait_end in checks.sh).
#
# /run/netns: where the machine has no mount there, the first lab makes one
# (a tmpfs named dnsq-lab-netns) and the last lab out, of whatever run,
# takes it back, and the directory if a lab made that too.
#   lab_router CMD...            run CMD on the router
#   lab_stop_server N ADDR       stop the server at ADDR behind uplink N
#   lab_start_dnsmasq N ADDR     start the lab's dnsmasq there
#   lab_start_scripted N ADDR OPTION...
#                                start scripted_dns_server there instead
#                                ($LAB_SCRIPTED_DNS; --listen, --log and
#                                --ready-file are supplied)
#   lab_queries N ADDR           names that server was asked, one per line
#   lab_prefer_uplink N          make uplink N the router's preferred route
#   lab_nameserver_file          replace the router's name-server file (stdin)
#
# For the uplinks of today (none of it is there until asked for, so that the
# older tests see the lab as it was):
#   lab_ipv6                     the IPv6 plan below on both uplinks
#   lab_start_dnsmasq N ADDR [OPTION]...
#                                ADDR may be IPv6 (2001:db8:53::53, fe80::53);
#                                OPTIONs go to dnsmasq after the records
#   lab_start_nsd N ADDR         nsd there instead, serving example.test with
#                                $LAB_SIXTY ($LAB_SIXTY_ADDRESSES, 60 A
#                                records) and $LAB_FORTY (the first 40 of them)
#   lab_sixty_records            those 60 records as dnsmasq options
#   lab_mark_routed_uplink N MARK TABLE
#                                uplink N's route to the servers only in TABLE,
#                                chosen by `ip rule fwmark MARK lookup TABLE`;
#                                its upstream answers no ARP for them, so an
#                                unmarked query bound to the device goes
#                                unanswered
#   lab_source_routed_uplink N TABLE
#                                and `ip rule from <wanN address> lookup TABLE`
#   lab_unreachable6 N PREFIX    uplink N's upstream has an IPv6 `unreachable`
#                                route to PREFIX, which the router routes there
#   lab_router_unprivileged CMD... lab_router, CMD without CAP_NET_ADMIN or
#                                CAP_NET_RAW (either may set a mark)
#
#   IPv6 (lab_ipv6)       router                    upstream N
#   wanNdev, uplink N     2001:db8:N::1/64          2001:db8:N::2/64
#   link-local            fe80::1/64                fe80::53/64 (a server)
#   servers               routed via both uplinks   2001:db8:53::53, ::54 (both
#                         (metrics as for IPv4)     upstreams, as for IPv4)
#
#   name (IPv6 servers)    primary 2001:db8:53::53   secondary ::54, fe80::53
#   www.example.test       198.51.100.N5,            198.51.100.N6,
#                          2001:db8:100::N5          2001:db8:100::N6
#   any other *.example.test: no such name
#
# Input: LAB_TMPDIR, where the lab keeps its state (default /var/tmp);
# LAB_TMPDIR_INNER, if set, takes its place (and is unset).

LAB_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# A run of the lab label inside another (lab_fresh_machine) keeps its state
# apart from the outer run's; what a test starts itself with a LAB_TMPDIR of
# its own keeps that one.
if [[ -n ${LAB_TMPDIR_INNER:-} ]]; then
    export LAB_TMPDIR=$LAB_TMPDIR_INNER
    unset LAB_TMPDIR_INNER
fi
LAB_PRIMARY=203.0.113.53
LAB_SECONDARY=203.0.113.54
LAB_PRIMARY6=2001:db8:53::53
LAB_SECONDARY6=2001:db8:53::54
LAB_LINK_LOCAL=fe80::53
# A name whose 60 A records make a 1,031-byte answer with EDNS (1,020
# without the OPT record): more than 512 bytes, less than a 1,232 buffer.
LAB_SIXTY=sixty-a-records-in-one-answer.example.test
LAB_FORTY=big.example.test
LAB_SIXTY_ADDRESSES=$(for ((i = 1; i <= 60; i++)); do echo "198.51.100.$((100 + i))"; done)
LAB_DIR=""
LAB_NAMESPACES=()
declare -A LAB_SERVER_PID=()

lab_require_root() {
    local why=""
    if [[ $(id -u) -ne 0 ]]; then
        why="needs root to make network namespaces"
    elif ! command -v ip >/dev/null || ! command -v dnsmasq >/dev/null; then
        why="needs ip (iproute2) and dnsmasq"
    fi
    [[ -z $why ]] && return 0
    if [[ -n ${CI:-} ]]; then
        echo "FAIL: router lab $why" >&2
        exit 1
    fi
    echo "SKIP: router lab $why" >&2
    exit 77
}

# nsd is the rows' second real server; Debian keeps it in /usr/sbin.
lab_require_nsd() {
    command -v nsd >/dev/null || [[ -x /usr/sbin/nsd ]] && return 0
    [[ -n ${CI:-} ]] && { echo "FAIL: needs nsd" >&2; exit 1; }
    echo "SKIP: needs nsd" >&2
    exit 77
}

# Labs whose owning shell died without tearing down (SIGKILL, a ctest
# timeout) are removed, so that they don't pile up: those of this run, known
# by their state directories here. Not every dnsq-lab-PID namespace whose
# PID is not running: a lab in a pid namespace of its own sees no other
# lab's owner, and would take every other run's namespaces from under it.
_lab_sweep_stale() {
    local dir prefix ns
    for dir in "$1"/dnsq-lab-*.state; do
        [[ -d $dir && $dir =~ (dnsq-lab-([0-9]+))\.state$ ]] || continue
        [[ -e /proc/${BASH_REMATCH[2]} ]] && continue
        prefix=${BASH_REMATCH[1]}
        for ns in $(ip netns list | awk '{print $1}'); do
            [[ $ns == "$prefix"-* ]] || continue
            _lab_empty_netns "$ns"
            ip netns del "$ns" 2>/dev/null || true
        done
        rm -rf "$dir"
    done
    _lab_restore_run_netns
}

lab_up() {
    local base prefix
    base=$(realpath -m "${LAB_TMPDIR:-/var/tmp}")
    trap lab_down EXIT
    trap 'lab_down; exit 130' INT
    trap 'lab_down; exit 143' TERM
    mkdir -p "$base"
    _lab_sweep_stale "$base"

    prefix=dnsq-lab-$BASHPID
    # machine_state.sh tells the labs of its test run from others by this
    # list, and their processes by this mark, which every program that the
    # lab's script starts inherits, in the lab's namespaces or not.
    if [[ -f $base/labs.raised ]]; then echo "$prefix" >>"$base/labs.raised"; fi
    export DNSQ_LAB=$prefix
    LAB_DIR=$base/$prefix.state
    mkdir -p "$LAB_DIR/logs" "$LAB_DIR/router/mnt"
    cp "$LAB_HERE/router/resolv.conf.auto" "$LAB_HERE/router/zone_api.sh" "$LAB_DIR/router/"
    LAB_HOST_MNTNS=$(readlink /proc/self/ns/mnt)

    LAB_NS_ROUTER=$prefix-router
    _lab_run_netns_lock
    _lab_mount_run_netns
    _lab_netns "$LAB_NS_ROUTER"
    _lab_run_netns_unlock
    # Replies come back on whichever uplink the query left by, not on the
    # one the best route names.
    _lab_sysctl "$LAB_NS_ROUTER" net/ipv4/conf/all/rp_filter 0
    _lab_sysctl "$LAB_NS_ROUTER" net/ipv4/conf/default/rp_filter 0
    _lab_uplink 1
    _lab_uplink 2
    lab_prefer_uplink 1
}

# The first `ip netns add` on a machine creates /run/netns and binds it onto
# itself, so that namespace mounts propagate, and iproute2 never takes that
# mount back. Labs make that mount themselves where they find none, as a
# tmpfs whose name says that a lab made it and whether it made the
# directory too; whichever lab ends last, of any run, takes it back, so
# that the machine is as it was found however the labs overlapped. A mount
# that was there before the labs is left alone. Under a lock on /run: a lab
# that mounts and adds its first namespace, and one that finds the
# directory empty and unmounts, never interleave.
LAB_RUN_NETNS_MOUNT=dnsq-lab-netns
LAB_RUN_NETNS_LOCK=""

_lab_run_netns_lock() {
    [[ -z $LAB_RUN_NETNS_LOCK ]] || return 0 # held already (a trap within)
    exec {LAB_RUN_NETNS_LOCK}</run
    flock "$LAB_RUN_NETNS_LOCK"
}

_lab_run_netns_unlock() {
    [[ -n $LAB_RUN_NETNS_LOCK ]] || return 0
    exec {LAB_RUN_NETNS_LOCK}<&-
    LAB_RUN_NETNS_LOCK=""
}

# The name of the mount on /run/netns (the top one), or nothing.
_lab_run_netns_source() {
    awk '$2 == "/run/netns" { source = $1 } END { print source }' /proc/self/mounts
}

# Before the lab's first namespace, with the lock held.
_lab_mount_run_netns() {
    mountpoint -q /run/netns && return 0
    local name=$LAB_RUN_NETNS_MOUNT
    if [[ ! -d /run/netns ]]; then
        mkdir -m 0755 /run/netns
        name+=-and-directory
    fi
    mount -t tmpfs -o mode=0755,size=1m "$name" /run/netns
}

# Once no namespace is left in /run/netns, a mount that a lab made goes,
# and the directory with it if a lab made that too.
_lab_restore_run_netns() {
    local source
    _lab_run_netns_lock
    source=$(_lab_run_netns_source)
    if [[ $source == "$LAB_RUN_NETNS_MOUNT"* && -z $(ls -A /run/netns 2>/dev/null) ]]; then
        # Not lazily: should another program add a namespace meanwhile, its
        # mount keeps this one busy, and both stay.
        if umount /run/netns 2>/dev/null && [[ $source == *-and-directory ]]; then
            rmdir /run/netns 2>/dev/null || true
        fi
    fi
    _lab_run_netns_unlock
}

_lab_netns() {
    # Listed first: a signal between the two must not leave it unlisted.
    LAB_NAMESPACES+=("$1")
    ip netns add "$1"
    ip -n "$1" link set lo up
}

_lab_sysctl() { ip netns exec "$1" sh -c "echo $3 > /proc/sys/$2"; }

# _lab_uplink N: device wanNdev, its upstream and both servers there.
_lab_uplink() {
    local n=$1 up=${LAB_NS_ROUTER%-router}-up$1
    local router_ip=192.0.2.$((4 * n - 3)) isp_ip=192.0.2.$((4 * n - 2))
    _lab_netns "$up"
    # Every query to a stopped server gets its ICMP error, however many the
    # tests send in a second.
    _lab_sysctl "$up" net/ipv4/icmp_ratelimit 0
    ip link add "wan${n}dev" netns "$LAB_NS_ROUTER" type veth peer name isp netns "$up"
    _lab_sysctl "$LAB_NS_ROUTER" "net/ipv4/conf/wan${n}dev/rp_filter" 0
    ip -n "$LAB_NS_ROUTER" addr add "$router_ip/30" dev "wan${n}dev"
    ip -n "$LAB_NS_ROUTER" link set "wan${n}dev" up
    ip -n "$up" addr add "$isp_ip/30" dev isp
    ip -n "$up" addr add "$LAB_PRIMARY/32" dev isp
    ip -n "$up" addr add "$LAB_SECONDARY/32" dev isp
    ip -n "$up" link set isp up
    ip -n "$up" route add default via "$router_ip"
    lab_start_dnsmasq "$n" "$LAB_PRIMARY"
    lab_start_dnsmasq "$n" "$LAB_SECONDARY"
}

_lab_upstream() { echo "${LAB_NS_ROUTER%-router}-up$1"; }

# The records of one server, as dnsmasq options (see the table on top).
_lab_records() {
    local n=$1 net=198.51.100
    echo --local=/example.test/
    if [[ $2 == "$LAB_PRIMARY" ]]; then
        echo "--host-record=www.example.test,$net.${n}1"
        echo "--host-record=two.example.test,$net.${n}1"
        echo "--host-record=two.example.test,$net.${n}3"
        echo "--host-record=v6only.example.test,2001:db8::${n}1"
    else
        echo "--host-record=www.example.test,$net.${n}2"
        echo "--host-record=two.example.test,$net.${n}2"
        echo "--host-record=fallback.example.test,$net.${n}2"
        echo "--host-record=v6only.example.test,$net.${n}2"
    fi
}

# The IPv6 servers' records (lab_ipv6): other answers than the IPv4
# servers', so that a test sees which family answered.
_lab_records6() {
    local n=$1 last=6
    [[ $2 == "$LAB_PRIMARY6" ]] && last=5
    echo --local=/example.test/
    echo "--host-record=www.example.test,198.51.100.$n$last,2001:db8:100::$n$last"
}

lab_start_dnsmasq() {
    local n=$1 addr=$2 key=up$1-$2 records
    shift 2
    if [[ $addr == *:* ]]; then
        mapfile -t records < <(_lab_records6 "$n" "$addr")
    else
        mapfile -t records < <(_lab_records "$n" "$addr")
    fi
    lab_stop_server "$n" "$addr"
    _lab_serve "$n" "$addr" dnsmasq dnsmasq --keep-in-foreground --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll --bind-interfaces --listen-address="$addr" --port=53 \
        --user=root --group=root --pid-file="$LAB_DIR/$key.pid" \
        --log-queries --log-facility="$LAB_DIR/logs/$key.log" "${records[@]}" "$@"
}

lab_sixty_records() {
    sed "s/^/--host-record=$LAB_SIXTY,/" <<<"$LAB_SIXTY_ADDRESSES"
    sed -n "1,40s/^/--host-record=$LAB_FORTY,/p" <<<"$LAB_SIXTY_ADDRESSES"
}

# nsd, from a zone file: it sends a TC reply without any record when the
# answer does not fit, as dnsmasq does not.
lab_start_nsd() {
    local n=$1 addr=$2 key=up$1-$2 dir=$LAB_DIR/nsd-up$1-$2
    mkdir -p "$dir"
    {
        printf '$ORIGIN example.test.\n$TTL 60\n'
        echo '@ IN SOA ns hostmaster 1 3600 600 86400 60'
        echo '@ IN NS ns'
        echo "ns IN A $LAB_PRIMARY"
        sed "s/^/$LAB_SIXTY. IN A /" <<<"$LAB_SIXTY_ADDRESSES"
        sed -n "1,40s/^/$LAB_FORTY. IN A /p" <<<"$LAB_SIXTY_ADDRESSES"
    } >"$dir/example.test.zone"
    cat >"$dir/nsd.conf" <<CONF
server:
  ip-address: $addr
  port: 53
  username: ""
  chroot: ""
  zonesdir: "$dir"
  pidfile: "$dir/nsd.pid"
  database: ""
  zonelistfile: "$dir/zone.list"
  xfrdfile: "$dir/xfrd.state"
  xfrdir: "$dir"
  logfile: "$dir/nsd.log"
  server-count: 1
remote-control:
  control-enable: no
zone:
  name: example.test
  zonefile: "$dir/example.test.zone"
CONF
    lab_stop_server "$n" "$addr"
    : >"$LAB_DIR/logs/$key.log"
    _lab_serve "$n" "$addr" nsd "$(command -v nsd || echo /usr/sbin/nsd)" -d -c "$dir/nsd.conf"
}

lab_start_scripted() {
    local n=$1 addr=$2 key=up$1-$2
    shift 2
    if [[ ! -x ${LAB_SCRIPTED_DNS:-} ]]; then
        echo "lab: LAB_SCRIPTED_DNS does not name the scripted_dns_server program" >&2
        return 1
    fi
    lab_stop_server "$n" "$addr"
    : >"$LAB_DIR/logs/$key.log"
    _lab_serve "$n" "$addr" "scripted server" "$LAB_SCRIPTED_DNS" --listen "$addr" \
        --log "$LAB_DIR/logs/$key.log" --ready-file "$LAB_DIR/$key.ready" "$@"
}

# _lab_serve N ADDR WHAT CMD [ARG]...: starts a server in upstream N and
# waits until it listens on ADDR:53.
_lab_serve() {
    local n=$1 addr=$2 what=$3 key=up$1-$2
    shift 3
    ip netns exec "$(_lab_upstream "$n")" "$@" >"$LAB_DIR/logs/$key.out" 2>&1 &
    LAB_SERVER_PID[$key]=$!
    _lab_wait_listening "$n" "$addr" || {
        echo "lab: $what at $addr behind uplink $n did not start:" >&2
        cat "$LAB_DIR/logs/$key.out" >&2
        return 1
    }
}

# ss's form of an address: IPv6 in brackets.
_lab_endpoint() { if [[ $1 == *:* ]]; then echo "[$1]"; else echo "$1"; fi; }

# Up to 5 s for a UDP socket on ADDR:53 in the upstream.
_lab_wait_listening() {
    local i
    for ((i = 0; i < 250; i++)); do
        if [[ -n $(ip netns exec "$(_lab_upstream "$1")" ss -Hlun "src $(_lab_endpoint "$2"):53") ]]; then
            return 0
        fi
        sleep 0.02
    done
    return 1
}

lab_stop_server() {
    local key=up$1-$2
    [[ -n ${LAB_SERVER_PID[$key]:-} ]] || return 0
    _lab_stop_pid "${LAB_SERVER_PID[$key]}"
    unset "LAB_SERVER_PID[$key]"
}

# _lab_stat PID: true while PID is a process, its /proc stat from the
# state on (field 3: state, 4: parent, 22: start time) in LAB_STAT[0...].
_lab_stat() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    # The name in parentheses before them may hold spaces.
    read -ra LAB_STAT <<<"${stat##*) }"
}

# _lab_started_at PID: true while PID is a process, its start time (clock
# ticks since boot) in LAB_STARTED_AT. With it a pid names one process,
# which the number alone does not once that process has been reaped.
# shellcheck disable=SC2034 # read by the caller
_lab_started_at() {
    _lab_stat "$1" || return 1
    LAB_STARTED_AT=${LAB_STAT[19]}
}

# _lab_ours PID: true while PID is a live process (not a zombie) of this
# lab: a child of this shell, or one in the lab's namespaces. Bash reaps a
# child as soon as it ends, and the kernel may then give its number to any
# process of the machine, so a pid is signalled only right after this has
# said it is still ours: builtins only, nothing forks in between.
_lab_ours() {
    local ns
    _lab_stat "$1" && [[ ${LAB_STAT[0]} != Z ]] || return 1
    [[ ${LAB_STAT[1]} == "$BASHPID" ]] && return 0
    for ns in "${LAB_NAMESPACES[@]}"; do
        [[ /proc/$1/ns/net -ef /run/netns/$ns ]] && return 0
    done
    return 1
}

# Ends one of the lab's own processes: TERM, then KILL after 2 s; one that
# has ended already is only waited for.
_lab_stop_pid() {
    local pid=$1 i
    if _lab_ours "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
            _lab_ours "$pid" || break
            sleep 0.02
        done
        if _lab_ours "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    wait "$pid" 2>/dev/null || true
}

lab_queries() {
    local log=$LAB_DIR/logs/up$1-$2.log
    [[ -f $log ]] || return 0
    # dnsmasq writes "... query[A] NAME from ADDR"; the scripted server the name.
    sed -nE 's/.* query\[[A-Z0-9]+\] ([^ ]+) from .*/\1/p; t; /^[^ ]+$/p' "$log"
}

# Both uplinks keep a route to the servers; the preferred one gets metric 100,
# the other 200.
lab_prefer_uplink() {
    local n
    for n in 1 2; do
        ip -n "$LAB_NS_ROUTER" route del 203.0.113.0/24 dev "wan${n}dev" 2>/dev/null || true
    done
    for n in 1 2; do
        ip -n "$LAB_NS_ROUTER" route add 203.0.113.0/24 via "192.0.2.$((4 * n - 2))" \
            dev "wan${n}dev" metric $((n == $1 ? 100 : 200))
    done
}

lab_nameserver_file() { cat >"$LAB_DIR/router/resolv.conf.auto"; }

# The IPv6 plan (table on top), without duplicate address detection, so
# that every address can be used at once; ICMPv6 errors without a rate
# limit, as for IPv4.
lab_ipv6() {
    local n up
    for n in 1 2; do
        up=$(_lab_upstream "$n")
        _lab_sysctl "$up" net/ipv6/icmp/ratelimit 0
        ip -n "$LAB_NS_ROUTER" addr add "2001:db8:$n::1/64" dev "wan${n}dev" nodad
        ip -n "$LAB_NS_ROUTER" addr add fe80::1/64 dev "wan${n}dev" nodad
        ip -n "$up" addr add "2001:db8:$n::2/64" dev isp nodad
        ip -n "$up" addr add "$LAB_LINK_LOCAL/64" dev isp nodad
        ip -n "$up" addr add "$LAB_PRIMARY6/128" dev isp nodad
        ip -n "$up" addr add "$LAB_SECONDARY6/128" dev isp nodad
        ip -n "$up" route add default via "2001:db8:$n::1"
        ip -n "$LAB_NS_ROUTER" route add 2001:db8:53::/64 via "2001:db8:$n::2" dev "wan${n}dev" \
            metric $((n == 1 ? 100 : 200))
    done
}

# The policy routing of a multi-WAN router: uplink N reaches the servers only
# through TABLE, which MARK selects; the main table keeps the other uplink's
# route only. Bound to wanNdev but unmarked, a socket finds no route there,
# the kernel takes the server for a neighbour on the link, and the upstream
# answers no ARP for it (arp_ignore 2: only for an address of the link's
# own subnet), so the query goes unanswered.
lab_mark_routed_uplink() {
    local n=$1 mark=$2 table=$3 up
    up=$(_lab_upstream "$n")
    ip -n "$LAB_NS_ROUTER" route del 203.0.113.0/24 dev "wan${n}dev" 2>/dev/null || true
    ip -n "$LAB_NS_ROUTER" route add default via "192.0.2.$((4 * n - 2))" dev "wan${n}dev" \
        table "$table"
    ip -n "$LAB_NS_ROUTER" rule add fwmark "$mark" lookup "$table"
    _lab_sysctl "$up" net/ipv4/conf/isp/arp_ignore 2
}

lab_source_routed_uplink() {
    ip -n "$LAB_NS_ROUTER" rule add from "192.0.2.$((4 * $1 - 3))" lookup "$2"
}

lab_unreachable6() {
    local up
    up=$(_lab_upstream "$1")
    _lab_sysctl "$up" net/ipv6/conf/all/forwarding 1
    ip -n "$up" -6 route add unreachable "$2"
    ip -n "$LAB_NS_ROUTER" -6 route add "$2" via "2001:db8:$1::2" dev "wan$1dev"
}

# Either capability lets a socket take a mark (CAP_NET_RAW since Linux 5.17).
lab_router_unprivileged() {
    lab_router setpriv --inh-caps=-net_admin,-net_raw --bounding-set=-net_admin,-net_raw -- "$@"
}

lab_router() {
    ip netns exec "$LAB_NS_ROUTER" unshare --mount --propagation private \
        "$LAB_HERE/router_exec.sh" "$LAB_DIR/router" "$LAB_HOST_MNTNS" "$@"
}

# Kills every process in the namespace until none is left (up to 5 s):
# killed is not yet gone, under load a process takes a while to exit and
# is in the namespace till then, and one may have forked meanwhile.
_lab_empty_netns() {
    local pids pid i
    for ((i = 0; i < 250; i++)); do
        pids=$(ip netns pids "$1" 2>/dev/null) || return 0
        [[ -n $pids ]] || return 0
        for pid in $pids; do
            # Listed a moment ago: it may have ended since, and its number
            # gone to a process outside.
            if [[ /proc/$pid/ns/net -ef /run/netns/$1 ]]; then kill -KILL "$pid" 2>/dev/null || true; fi
        done
        sleep 0.02
    done
}

lab_down() {
    [[ -n $LAB_DIR ]] || return 0
    local key ns
    for key in "${!LAB_SERVER_PID[@]}"; do _lab_stop_pid "${LAB_SERVER_PID[$key]}"; done
    LAB_SERVER_PID=()
    for ns in "${LAB_NAMESPACES[@]}"; do
        # Whatever still runs in there was started by this lab.
        _lab_empty_netns "$ns"
        ip netns del "$ns" 2>/dev/null || true
    done
    LAB_NAMESPACES=()
    _lab_restore_run_netns
    rm -rf "$LAB_DIR"
    LAB_DIR=""
}
