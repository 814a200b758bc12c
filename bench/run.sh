#!/usr/bin/env bash
# The benchmark in one command: installs what is missing (Debian, as root),
# builds a Release tree with the benchmark, counts instructions per lookup
# under callgrind and system calls per lookup under strace, measures the
# stripped library sizes, runs the whole comparison in a private network
# namespace and prints the tables.
#
#   bench/run.sh            the full comparison (a little over a minute)
#   bench/run.sh --smoke    a few seconds: that it all runs, not the numbers
#
# Environment: DNSQ_BENCH_BUILD (build directory, default build-bench),
# DNSQ_BENCH_RESULTS (output directory, default bench/results).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# The driver's namespace keeps only its working directory's tree writable
# when that lies under /tmp: run from the checkout, where the output goes.
cd "$root"
build=${DNSQ_BENCH_BUILD:-$root/build-bench}
results=${DNSQ_BENCH_RESULTS:-$here/results}

smoke=0
case "${1:-}" in
    --smoke) smoke=1 ;;
    "") ;;
    *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac

step() { printf '\n--- %s\n' "$*" >&2; }

# shellcheck source=scripts/install_missing.sh
source "$root/scripts/install_missing.sh"
install_missing cmake ninja-build g++ pkg-config binutils libc6-dev libc-ares-dev libldns-dev \
    libudns-dev valgrind strace
((smoke)) || install_missing --optional gnuplot-nox

step "build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDNSQ_WERROR=ON \
    -DDNSQ_BUILD_BENCH=ON -DDNSQ_BUILD_TESTS=OFF -DDNSQ_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" --target dnsq_bench dnsq_bench_icount dnsq_bench_inflight
bench_bin=$build/bench/dnsq_bench
icount_bin=$build/bench/dnsq_bench_icount
mkdir -p "$results"

# Instructions per lookup in user space: callgrind collects only the main
# thread's measured loop (the driver toggles collection around it).
# Callgrind counts each iteration of a rep-prefixed string instruction, so
# the memset share is written beside the total.
step "instructions per lookup (callgrind)"
cg_dir=$build/callgrind
rm -rf "$cg_dir" && mkdir -p "$cg_dir"
icount=$results/icount.csv
: >"$icount"
if ((smoke)); then
    cases=(dnsq_txn)
    lookups=20
else
    cases=(floor floor_draw dnsq_txn dnsq_server dnsq_device dnsq_closed cares_oneshot cares_reused
        cares_stayopen glibc ldns)
    lookups=300
fi
for c in "${cases[@]}"; do
    out=$(valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes --vgdb=no \
        --callgrind-out-file="$cg_dir/$c.%p" "$icount_bin" "$c" "$lookups" 2>"$cg_dir/$c.log") || {
        echo "callgrind run of $c failed:" >&2
        cat "$cg_dir/$c.log" >&2
        exit 1
    }
    pid=${out#pid=}
    pid=${pid%% *}
    profile=$cg_dir/$c.$pid-01
    total=$(awk '/^totals:/ {print $2}' "$profile")
    memset=$(callgrind_annotate --threshold=100 "$profile" 2>/dev/null |
        awk '/memset/ {gsub(",", "", $1); s += $1} END {print s + 0}')
    echo "$c,$((total / lookups)),$((memset / lookups))" >>"$icount"
    printf '%-14s %8d instructions per lookup (%d of them in memset)\n' \
        "$c" $((total / lookups)) $((memset / lookups)) >&2
done

# System calls per lookup of the calling thread (strace without -f follows
# neither the responder thread nor the zone script's shell): two runs of n
# and 2n lookups, so that what the driver does once drops out of the
# difference. Calls made less than once in 20 lookups (heap growth) are left
# out.
step "system calls per lookup (strace)"
sc_dir=$build/strace
rm -rf "$sc_dir" && mkdir -p "$sc_dir"
syscalls=$results/syscalls.md
printf '| case | system calls per lookup | which |\n|---|---:|---|\n' >"$syscalls"
# One table row: strace counts a run of N lookups and one of 2N, so the
# difference over N is what one lookup makes, without the start-up's calls.
#   syscall_row CASE N FILE_PREFIX COMMAND...   (COMMAND gets N, then 2N)
syscall_row() {
    local c=$1 n=$2 prefix=$3 count
    shift 3
    for count in "$n" $((2 * n)); do
        strace -qq -c -o "$prefix.$count" "$@" "$count" >/dev/null 2>"$prefix.log" || {
            echo "strace run of $c ($*) failed:" >&2
            cat "$prefix.log" >&2
            exit 1
        }
    done
    # Columns of strace -c: % time, seconds, usecs/call, calls, [errors,] syscall.
    awk -v n="$n" '$4 ~ /^[0-9]+$/ && $NF != "total" {
            d[$NF] += (FNR == NR ? -$4 : $4) }
        END { for (k in d) if (d[k] * 20 >= n) printf "%g %s\n", d[k] / n, k }' \
        "$prefix.$n" "$prefix.$((2 * n))" | sort -k1,1gr -k2,2 |
        awk -v c="$c" '{ t += $1; w = w (NR > 1 ? ", " : "") $2 ($1 == 1 ? "" : " " $1) }
            END { printf "| %s | %g | %s |\n", c, t, w }'
}
for c in "${cases[@]}"; do
    syscall_row "$c" "$lookups" "$sc_dir/$c" "$icount_bin" "$c" >>"$syscalls"
done
cat "$syscalls" >&2

# Stripped sizes: the library as built here, the peers as installed.
step "library sizes (stripped)"
stripped_size=$root/scripts/stripped_size.sh
size_args=(--lib-size "libdnsq.so=$("$stripped_size" "$build/src/libdnsq.so")")
# The router targets built beside it (tests/run-targets.sh, build-TARGET),
# each stripped by its own binutils.
for toolchain in "$root"/cmake/toolchains/*-*.cmake; do
    target=$(basename "$toolchain" .cmake)
    lib=$root/build-$target/src/libdnsq.so
    [[ -e $lib ]] || continue
    size_args+=(--lib-size "libdnsq.so ($target)=$("$stripped_size" "$lib" "$target")")
done
for peer in libcares libldns; do
    lib=$(ldd "$bench_bin" | awk -v p="$peer" '$1 ~ "^" p "\\.so" {print $3}')
    [[ -n "$lib" ]] && size_args+=(--lib-size "$peer.so=$("$stripped_size" "$lib")")
done

# K queries in flight from one thread (the query pair and its peers), then
# the user-space instructions per query of each at K = 64 under callgrind.
step "queries in flight"
inflight_bin=$build/bench/dnsq_bench_inflight
inflight=$results/inflight.md
if ((smoke)); then
    "$inflight_bin" --smoke >"$inflight"
    inflight_cases=(dnsq_pair dnsq_lookup)
    inflight_lookups=50
else
    "$inflight_bin" --seconds 3 >"$inflight"
    inflight_cases=(floor floor_draw dnsq_pair dnsq_lookup cares udns)
    inflight_lookups=2000
fi
printf '\n| case (K = 64) | instr/query |\n|---|---:|\n' >>"$inflight"
for c in "${inflight_cases[@]}"; do
    out=$(valgrind --tool=callgrind --collect-atstart=no --separate-threads=yes --vgdb=no \
        --callgrind-out-file="$cg_dir/inflight-$c.%p" "$inflight_bin" --icount "$c" 64 \
        "$inflight_lookups" 2>"$cg_dir/inflight-$c.log") || {
        echo "callgrind run of $c in flight failed:" >&2
        cat "$cg_dir/inflight-$c.log" >&2
        exit 1
    }
    pid=${out#pid=}
    pid=${pid%% *}
    total=$(awk '/^totals:/ {print $2}' "$cg_dir/inflight-$c.$pid-01")
    printf '| %s | %d |\n' "$c" $((total / inflight_lookups)) >>"$inflight"
done

# System calls per query in flight at K = 64, the same way as the blocking
# cases' above: what a case makes beside the floor's is what it costs in the
# kernel (the pair checks the identity of the caller's socket, twice).
printf '\n| case (K = 64) | system calls per query | which |\n|---|---:|---|\n' >>"$inflight"
for c in "${inflight_cases[@]}"; do
    syscall_row "$c" "$inflight_lookups" "$sc_dir/inflight-$c" \
        "$inflight_bin" --icount "$c" 64 >>"$inflight"
done
cat "$inflight" >&2

step "comparison"
if ((smoke)); then
    csv=$results/smoke.csv
    "$bench_bin" --smoke --csv "$csv" --icount "$icount" "${size_args[@]}" | tee "$results/smoke.md"
    ((PIPESTATUS[0] == 0)) || exit "${PIPESTATUS[0]}"
    # Under taskset or a cpuset the machine's CPUs are not the run's: the
    # report and the thread scaling must go by the ones it may use.
    cpus=$(nproc)
    grep -q "^Machine: .*, $cpus CPUs" "$results/smoke.md" || {
        echo "the report does not give the $cpus CPUs this run may use" >&2
        exit 1
    }
    most=$(awk -F, '$1 == "scaling" && $3 + 0 > n { n = $3 + 0 } END { print n + 0 }' "$csv")
    ((most <= cpus)) || { echo "thread scaling ran up to $most threads on $cpus CPUs" >&2; exit 1; }
    exit 0
fi
csv=$results/bench.csv
set +e
"$bench_bin" --csv "$csv" --icount "$icount" "${size_args[@]}" | tee "$results/bench.md"
status=${PIPESTATUS[0]}
set -e

# A picture of the thread scaling, where gnuplot is there.
if command -v gnuplot >/dev/null && [[ -s "$csv" ]]; then
    awk -F, '$1 == "scaling" && $4 == "lookups_per_s" { v[$3 "," $2] = $5; t[$3] = 1 }
        END { for (k in t) print k, v[k ",floor"], v[k ",dnsq_txn"] }' "$csv" |
        sort -n >"$build/scaling.dat"
    gnuplot -e "data='$build/scaling.dat'; out='$results/thread_scaling.png'" \
        "$here/thread_scaling.gp" && echo "plot: $results/thread_scaling.png" >&2
fi
exit "$status"
