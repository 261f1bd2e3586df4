#!/usr/bin/env bash
# The scripts' one rule for paths: a relative path a user gives is read from
# the folder the command started in, an absolute one taken as given; the
# build root and the test command's Wine prefix follow it; and a checkout
# reached through a symbolic link finds ../shared and build/ beside its real
# folder, where CMake's build looks.
set -uo pipefail
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
source "$(dirname "$0")/test_lib.sh"
mkdir -p "$work/start" "$work/real/project/scripts" "$work/links"
cp "$scripts/paths.sh" "$scripts/guests.sh" "$work/real/project/scripts/"

# Each variable, given as in the row from $work/start, must read as the
# expected path: name | variable | given | expected
cases=(
  "relative build root|QEL_BUILD_ROOT|out|$work/start/out"
  "relative with dot steps|QEL_BUILD_ROOT|./a/../b//c|$work/start/b/c"
  "relative up a folder|QEL_GUESTS|../guests|$work/guests"
  "absolute as given|QEL_BENCH_GUESTS|/opt/bench images|/opt/bench images"
  "relative with a space|QEL_GUESTS|my guests|$work/start/my guests"
  "runner path|QEL_HEADLESS|bin/qel-headless|$work/start/bin/qel-headless"
  "runner command|QEL_HEADLESS|qel-headless|qel-headless"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name variable given expected <<<"$row"
  got=$(cd "$work/start" && export "$variable=$given" && source "$scripts/paths.sh" &&
    qel_resolve_user_paths && cd / && printenv "$variable")
  [ "$got" = "$expected" ] || fail "$name: $variable=$given read as $got, not $expected"
done

# After the resolution the folders hold wherever the script moves.
for given in out "$work/abs root"; do
  expected=$(cd "$work/start" && realpath -m -- "$given")
  got=$(cd "$work/start" && export QEL_BUILD_ROOT=$given && source "$scripts/paths.sh" &&
    qel_resolve_user_paths && cd / && echo "$(qel_build_root)|$(qel_test_wine_prefix)")
  [ "$got" = "$expected|$expected/wineprefix" ] || fail "build root $given: root and prefix are $got"
done

# Through a symbolic link: the real folder's neighbours, not the link's.
ln -s "$work/real/project" "$work/links/project"
got=$(cd "$work/links/project" && unset QEL_GUESTS QEL_BENCH_GUESTS QEL_BUILD_ROOT &&
  source scripts/guests.sh && echo "$(qel_project_dir)|$(qel_guests_dir)|$(qel_bench_guests_dir)|$(qel_build_root)")
expected="$work/real/project|$work/real/shared/guests|$work/real/shared/bench|$work/real/project/build"
[ "$got" = "$expected" ] || fail "through a link the folders are $got, not $expected"

[ "$failures" -eq 0 ]
