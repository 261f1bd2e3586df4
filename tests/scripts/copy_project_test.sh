#!/usr/bin/env bash
# The project's copy for the run command's test leaves out the build root the
# test runs from, whatever it is called, in a git checkout and in an
# archive's copy without .git; the project's own files all arrive.
set -uo pipefail
source "$(dirname "$0")/copy_project.sh"
source "$(dirname "$0")/test_lib.sh"

# A project with a build root named out (the build folder inside it is where
# the test would run), and a build/ of an earlier run that git ignores.
make_project() {
  rm -rf "$work/project" "$work/copy"
  mkdir -p "$work/project/scripts" "$work/project/out/native" "$work/project/build/native" "$work/copy"
  echo run >"$work/project/scripts/run.sh"
  echo 'build*/' >"$work/project/.gitignore"
  echo "a space" >"$work/project/with space.txt"
  echo cache >"$work/project/out/native/CMakeCache.txt"
  echo cache >"$work/project/build/native/CMakeCache.txt"
}

check_copy() {
  local kind=$1
  [ -f "$work/copy/scripts/run.sh" ] || fail "$kind: scripts/run.sh was not copied"
  [ -f "$work/copy/with space.txt" ] || fail "$kind: a name with a space was not copied"
  [ ! -e "$work/copy/out" ] || fail "$kind: the build root out was copied"
  [ ! -e "$work/copy/build" ] || fail "$kind: build/ was copied"
}

make_project
copy_project "$work/project" "$work/project/out/native" "$work/copy" || fail "the copy without .git failed"
check_copy "without .git"

# In a checkout the new file is copied though git does not track it yet, and
# a tracked file deleted in the work tree does not stop the copy.
make_project
echo gone >"$work/project/deleted.txt"
git -C "$work/project" init -q
git -C "$work/project" add .gitignore scripts/run.sh deleted.txt
rm "$work/project/deleted.txt"
copy_project "$work/project" "$work/project/out/native" "$work/copy" || fail "the copy of a checkout failed"
check_copy "in a checkout"
[ ! -e "$work/copy/.git" ] || fail "in a checkout: .git was copied"

[ "$failures" -eq 0 ]
