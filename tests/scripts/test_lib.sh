# What the scripts' tests share, sourced: a work folder that is removed when
# the test ends, and fail, which says what failed and counts it; a test ends
# with [ "$failures" -eq 0 ].
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
