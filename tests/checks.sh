# Sourced by the test scripts: failures counted rather than fatal, so that
# one run reports every check that failed.
#   fail MESSAGE                      a failed check
#   expect_eq TITLE EXPECTED ACTUAL   whole texts compared
#   wait_for COMMAND...               polls every 50 ms for up to 20 s (WAIT_TRIES)
#   finish NAME                       exit 1 after any failure, else 0
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() {
  [ "$2" = "$3" ] || fail "$1"$'\n'"--- expected:"$'\n'"$2"$'\n'"--- actual:"$'\n'"$3"
}
# Polls COMMAND every 50 ms until it succeeds, 400 times at most (20 s), or
# WAIT_TRIES times when that is set.
wait_for() {
  local i
  for ((i = 0; i < ${WAIT_TRIES:-400}; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
finish() {
  [ "$failures" -eq 0 ] || { echo "$1: $failures failure(s)" >&2; exit 1; }
  echo "$1: all checks passed"
  exit 0
}
