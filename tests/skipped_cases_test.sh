#!/usr/bin/env bash
# test.sh's list of skipped cases, read from a ctest log: GoogleTest's skips
# (which ctest counts as passed), a shell test skipped whole (exit 77), the
# skipped rows of a shell test, and nothing from the cases that ran (nor
# GoogleTest's traces).
#   skipped_cases_test.sh SOURCE_DIR
set -euo pipefail
# shellcheck source=/dev/null
source "$1/scripts/run_ctest.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
1/3 Test: sandbox_test
Output:
----------------------------------------------------------
[ RUN      ] Sandbox.Skips
/src/tests/sandbox_test.cc:20: Skipped
no user namespaces
[  SKIPPED ] Sandbox.Skips (0 ms)
[ RUN      ] Sandbox.Runs
[       OK ] Sandbox.Runs (0 ms)
[ RUN      ] Rows/Table.Each/1
/src/tests/sandbox_test.cc:31: Skipped
under emulation:
the seccomp filter sees the host
Google Test trace:
/src/tests/sandbox_test.cc:29: the second row
[  SKIPPED ] Rows/Table.Each/1 (0 ms)
[ RUN      ] Rows/Table.Each/2
/src/tests/sandbox_test.cc:31: Skipped

[  SKIPPED ] Rows/Table.Each/2 (0 ms)
[  SKIPPED ] 3 tests, listed below:
[  SKIPPED ] Sandbox.Skips
<end of output>
Test Passed.
2/3 Test: trace_test
Output:
----------------------------------------------------------
SKIP under emulation (qemu-mips): strace cannot see the target's own system calls
<end of output>
3/3 Test: lab_reasons
Output:
----------------------------------------------------------
ok - a row that ran
skip - closed port: under emulation, which needs more descriptors
SKIP: needs nsd
<end of output>
LOG
want="build-x: sandbox_test: Sandbox.Skips: no user namespaces
build-x: sandbox_test: Rows/Table.Each/1: under emulation: the seccomp filter sees the host
build-x: sandbox_test: Rows/Table.Each/2: (no reason given)
build-x: trace_test: under emulation (qemu-mips): strace cannot see the target's own system calls
build-x: lab_reasons: closed port: under emulation, which needs more descriptors
build-x: lab_reasons: needs nsd"
got=$(skipped_cases build-x "$log")
if [[ $got == "$want" ]]; then
    echo "ok - every skip of the log, with its reason, and nothing else"
    exit 0
fi
echo "FAIL - the skips read from the log (< wanted, > got):"
diff <(echo "$want") <(echo "$got") || true
exit 1
