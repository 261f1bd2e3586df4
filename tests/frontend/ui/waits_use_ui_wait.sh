#!/usr/bin/env bash
# The window tests wait only through ui_wait: a loop of their own, counted
# in tries (seq) or timed by SECONDS, would give up early on a loaded
# machine, and tends to build its message from a new read after it gave up.
set -uo pipefail
cd "$(dirname "$0")" || exit 1
found=$(grep -nE '\$\(seq |SECONDS|^[[:space:]]*until ' ./*.sh |
  grep -vE '^\./(ui_wait_test|waits_use_ui_wait)\.sh:' | grep -vF 'ui_now() { echo "$SECONDS"; }')
if [ -n "$found" ]; then
  echo "FAIL: these lines wait by themselves; wait with ui_wait (lib.sh):"
  echo "$found"
  exit 1
fi
