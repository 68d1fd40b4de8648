#!/usr/bin/env bash
# Writes the reference outputs of mxrebuild_reference_test (reference/<case>/)
# from the restore program given, run on the test's seeded panels. Make
# them with a build of the restore as it was before a change to its inner
# workings, and commit them with that change; the test then compares the
# new build's outputs with them.
#
# usage: tools/mxrebuild/tests/make-reference.sh MXREBUILD [BUILD_DIR]   (as root)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
[ $# -ge 1 ] || { sed -n '8p' "${BASH_SOURCE[0]}" | sed 's/^# //' >&2; exit 64; }
program=$(realpath "$1")
build=$(cd "${2:-$root/build}" && pwd)
test=$build/tools/mxrebuild/mxrebuild_reference_test
[ -x "$test" ] || { echo "make-reference: no $test: build the tree first" >&2; exit 1; }

rm -rf "$here/reference"
HALVO_SANDBOX_TOOLS=${HALVO_SANDBOX_TOOLS:-$build/tests/sandbox} "$root/tests/sandbox/run" --mariadb -- \
  env HALVO_REFERENCE_WRITE=1 HALVO_MXREBUILD_UNDER_TEST="$program" "$test"
echo "references written to $here/reference"
