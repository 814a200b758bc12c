#!/usr/bin/env bash
# The tree's files as git lists them: `git ls-files` with the arguments
# given, run at the top of the tree, with paths relative to it.
#
# Also in a clone that another user owns, as when root runs ./test.sh in a
# user's clone: git refuses such a repository ("dubious ownership") unless
# told that it is safe. Whoever runs this runs the tree's own scripts
# anyway, so trusting its repository for this one command adds nothing, and
# the machine's git configuration stays as it is.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
exec git -C "$top" -c safe.directory="$top" ls-files "$@"
