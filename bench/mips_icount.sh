#!/usr/bin/env bash
# User-space instructions per blocking transaction on big-endian MIPS, the
# router target: the library and libc under qemu-mips, one instruction per
# translated block (-singlestep) and each one logged (-d nochain,exec).
# Two runs of 50 and 100 lookups against a responder on loopback, in a
# network namespace of their own; their difference is 50 lookups, so what
# the driver does once drops out.
#
#   bench/mips_icount.sh [BUILD_DIR] [--functions]
#
# BUILD_DIR is a mips-linux-gnu build (default build-mips-linux-gnu, as
# tests/run-targets.sh makes it). --functions splits the count by function
# (the library's own symbols, libc's exported ones; "other" is libc's
# internal functions, the vDSO and the driver's loop). Needs root (unshare),
# the mips-linux-gnu cross compiler, qemu-user and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build-mips-linux-gnu
functions=0
for arg in "$@"; do
    case $arg in
    --functions) functions=1 ;;
    *) build=$(cd "$arg" && pwd) ;;
    esac
done
lib=$build/src/libdnsq.so
[[ -e $lib ]] || { echo "no $lib: build the mips-linux-gnu target first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mips-linux-gnu-gcc -O2 -I"$root/include" "$here/mips_icount.c" -L"$build/src" -ldnsq -ldl \
    -o "$work/mips_icount"

# One A record for any question, the question echoed.
cat >"$work/responder.py" <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True:
    q, peer = s.recvfrom(1500)
    end = 12
    while end < len(q) and q[end] != 0:
        end += 1 + q[end]
    end += 5
    s.sendto(q[:2] + b"\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00" + q[12:end] +
             b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\xc0\x00\x02\x01", peer)
PY

# Inside the namespace: loopback up, the responder, the two counted runs.
# Each run leaves the executed PCs with their counts, and the load bases.
cat >"$work/inner.sh" <<IN
set -e
ip link set lo up
python3 "$work/responder.py" &
responder=\$!
trap 'kill \$responder' EXIT
sleep 0.5
for n in 50 100; do
    QEMU_LD_PREFIX=/usr/mips-linux-gnu LD_LIBRARY_PATH="$build/src" qemu-mips -singlestep \
        -d nochain,exec -D "$work/log" "$work/mips_icount" \$n >/dev/null 2>"$work/bases.\$n"
    awk '/^Trace/ { split(\$4, f, "/"); c[f[2]]++ } END { for (k in c) print k, c[k] }' \
        "$work/log" >"$work/pcs.\$n"
    rm -f "$work/log"
done
IN
unshare -n bash "$work/inner.sh"

python3 - "$work" "$lib" "$functions" <<'PY'
import collections, subprocess, sys
work, lib, functions = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
def symbols(path, own):
    args = ["mips-linux-gnu-nm", "-S", "--defined-only", "-C"] + ([] if own else ["-D"])
    out = subprocess.run(args + [path], capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        p = line.split(None, 3)
        if len(p) == 4 and p[2] in "tTwWiI":
            rows.append((int(p[0], 16), int(p[1], 16), p[3].split("@@")[0]))
    return rows
per = collections.Counter()
totals = {}
for n in (50, 100):
    maps = []
    for path, base in (line.split() for line in open(f"{work}/bases.{n}")):
        own = "libdnsq" in path
        file = lib if own else "/usr/mips-linux-gnu/lib/" + path.rsplit("/", 1)[-1]
        maps.append((int(base, 16), symbols(file, own), "dnsq" if own else "libc"))
    totals[n] = 0
    for line in open(f"{work}/pcs.{n}"):
        pc, count = int(line.split()[0], 16), int(line.split()[1])
        totals[n] += count
        name = "other"
        for base, rows, tag in maps:
            hit = next((f"{tag}: {s}" for a, size, s in rows if a <= pc - base < a + size), None)
            if hit:
                name = hit
                break
        per[name] += count if n == 100 else -count
print(f"{(totals[100] - totals[50]) // 50} instructions per lookup")
if functions:
    for name, count in sorted(per.items(), key=lambda x: -x[1]):
        if count >= 5 * 50:
            print(f"{count / 50:8.0f}  {name}")
PY
