#!/usr/bin/env bash
# Applies each mutant (a patch in this folder) to a scratch copy of the tree,
# builds it, runs the suite without the lab, and prints what became of it:
#   killed     NAME  by TEST (and the GoogleTest cases that failed)
#   survived   NAME
#   stale      NAME  (the patch no longer applies: the code moved on)
#   no-build   NAME  (the mutant does not compile: fix the patch)
#   run.sh [PATCH]...     (default: every *.patch here)
# Run as root, like the suite (its sandbox tests need namespaces). One build
# serves all mutants: each is applied, built incrementally, and reversed.
# Exit status: 0 when every mutant was killed, 1 otherwise.
# The whole script is one block, read before it runs: it may be edited
# while a round goes on.
{
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(git -C "$here" rev-parse --show-toplevel)
jobs=${JOBS:-8}
per_test=${DNSQ_MUTANT_TEST_TIMEOUT:-120}  # a mutant may hang a test
# As under CI: a test that can't have its sandbox fails instead of skipping,
# so that no mutant survives only because its test never ran.
export CI=${CI:-true}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dnsq-mutants.XXXXXX")
[[ -n ${DNSQ_MUTANT_KEEP:-} ]] || trap 'rm -rf "$scratch"' EXIT
# The patches are copied first, so that the tree may change while this runs.
mkdir "$scratch/patches"
if (($#)); then cp -- "$@" "$scratch/patches/"; else cp -- "$here"/*.patch "$scratch/patches/"; fi
patches=("$scratch"/patches/*.patch)
# The tree as it stands, untracked files included (build trees are ignored).
src=$scratch/tree
mkdir "$src"
(cd "$repo" && git ls-files -z -co --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f || -L $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$src" -xf -  # files deleted but not yet committed left out
# An index of its own, so that the tests that list the tree's files through
# git (scripts/tree_files.sh) find them there too; under CI they fail without.
git -C "$src" init -q && git -C "$src" add -A
build=$scratch/build

echo "building the unchanged tree in $build"
if ! cmake -S "$src" -B "$build" -G Ninja -DDNSQ_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/configure.log" 2>&1 ||
    ! cmake --build "$build" -j"$jobs" >"$scratch/build.log" 2>&1; then
    echo "the unchanged tree does not build:"
    tail -20 "$scratch"/*.log
    exit 2
fi
# The suite must pass unchanged, or a kill says nothing.
if ! ctest --test-dir "$build" -j"$jobs" -LE lab --timeout "$per_test" >"$scratch/ctest.log" 2>&1; then
    echo "the unchanged tree fails its suite:"
    grep -E '^[[:space:]]*[0-9]+ - ' "$scratch/ctest.log"
    exit 2
fi

all_killed=0
for patch in "${patches[@]}"; do
    name=$(basename "$patch" .patch)
    if ! patch -d "$src" -p1 -F0 --dry-run -s <"$patch" >/dev/null 2>&1; then
        printf '%-9s %s\n' stale "$name"
        all_killed=1
        continue
    fi
    patch -d "$src" -p1 -F0 -s <"$patch"
    if ! cmake --build "$build" -j"$jobs" >"$scratch/mutant-build.log" 2>&1; then
        printf '%-9s %s\n' no-build "$name"
        all_killed=1
    else
        ctest --test-dir "$build" -j"$jobs" -LE lab --timeout "$per_test" >"$scratch/mutant.log" 2>&1
        # ctest's closing list: each failed test with its kind of failure
        # (skipped tests are listed the same way, and don't count).
        failed=$(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \((.*)\)$/\1 \2/p' "$scratch/mutant.log" |
            grep -v ' Skipped$' | cut -d' ' -f1 | sort -u | tr '\n' ' ')
        if [[ -n $failed ]]; then
            # The GoogleTest cases that failed, where a test binary tells.
            cases=$(grep -ohE '^\[  FAILED  \] [A-Za-z0-9_/]+\.[A-Za-z0-9_/]+' \
                "$build/Testing/Temporary/LastTest.log" | awk '{print $NF}' | sort -u | sed -n 1,3p |
                tr '\n' ' ')
            printf '%-9s %s  by %s%s\n' killed "$name" "$failed" "${cases:+(${cases% })}"
        else
            printf '%-9s %s\n' survived "$name"
            all_killed=1
        fi
    fi
    patch -d "$src" -p1 -R -s <"$patch"
done
exit $all_killed
}
