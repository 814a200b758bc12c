# shellcheck shell=bash
# ctest over one build tree, for the scripts that run the suites (test.sh,
# tests/run-targets.sh, tests/run-sanitizers.sh). Source it, then:
#
#   run_ctest BUILD_DIR [CTEST ARGUMENT]...
#
# With DNSQ_SKIPPED naming a file, every case that the run skipped is added
# to it, one line each, "BUILD: TEST: [CASE: ]REASON" (test.sh lists them at
# its end): ctest counts GoogleTest's skips as passed, and gives no test's
# reason.

run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@"
    if [[ -n ${DNSQ_SKIPPED:-} ]]; then
        skipped_cases "$(basename "$dir")" "$dir/Testing/Temporary/LastTest.log" >>"$DNSQ_SKIPPED"
    fi
}

# skipped_cases BUILD LOG: the skips in a ctest log (LastTest.log holds the
# whole output of every test). A test skipped as a whole prints "SKIP: why"
# or "SKIP under ..."; a row of a shell test "skip - what: why"; GoogleTest
# "FILE:LINE: Skipped", the message, maybe its traces ("Google Test
# trace:" and a line each), then "[  SKIPPED ] CASE".
skipped_cases() {
    awk -v build="$1" '
        /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
        /^<end of output>$/ { skipping = 0; next }
        /^SKIP[: ]/ { sub(/^SKIP:? */, ""); print build ": " test ": " $0; next }
        /^skip - / { sub(/^skip - /, ""); print build ": " test ": " $0; next }
        /: Skipped$/ { skipping = 1; why = ""; next }
        skipping && /^\[  SKIPPED \] / {
            print build ": " test ": " $4 ": " (why == "" ? "(no reason given)" : why)
            skipping = 0
            next
        }
        skipping && /^Google Test trace:$/ { skipping = 2; next }
        skipping == 1 { why = why (why == "" ? "" : " ") $0 }
    ' "$2"
}
