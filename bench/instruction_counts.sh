#!/usr/bin/env bash
# Counts the host instructions a build of an earlier commit and a build of
# the working tree spend per guest instruction on cut-down forms of the
# benchmark guests, under callgrind: unlike wall time, the count does not
# move with the load or the speed of a shared host's cores, so it shows
# small changes. Each guest runs 300,000 iterations of one loop of ten
# instructions (`real`: the real-mode loop, `paged`: the paged loop over 64
# pages); a guest with every loop cut to one iteration (`empty`) gives the
# start-up cost, which is subtracted. The ratio is earlier / now (above 1:
# fewer host instructions now).
#
# Usage: bench/instruction_counts.sh COMMIT
# Needs valgrind and nasm, and bench.asm in the benchmark guests' folder
# (QEL_BENCH_GUESTS, or ../shared/bench); QEL_BASE_BUILD and QEL_NOW_BUILD as
# for bench/side_by_side.sh, and QEL_JOBS=N. Without one of these nothing is
# counted, and the command fails saying so.
set -euo pipefail
source "$(dirname "$0")/../scripts/guests.sh"
if [ $# -ne 1 ]; then
  echo "instruction_counts.sh: usage: bench/instruction_counts.sh COMMIT" >&2
  exit 2
fi
commit=$1
qel_resolve_user_paths
jobs=$(qel_jobs)
build_root=$(qel_build_root)
source_asm="$(qel_bench_guests_dir)/bench.asm"
for tool in valgrind nasm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "instruction_counts.sh: $tool not found: nothing counted" >&2; exit 1; }
done
[ -f "$source_asm" ] || { echo "instruction_counts.sh: $source_asm not found: nothing counted" >&2; exit 1; }
cd "$(qel_project_dir)"
root=$PWD

source bench/build_pair.sh

iterations=300000
assemble_floppy "$source_asm" "$scratch/real.img" -DITER1=$iterations -DITER2=1 -DITER3=1
assemble_floppy "$source_asm" "$scratch/paged.img" -DITER1=1 -DITER2=$iterations -DITER3=1
assemble_floppy "$source_asm" "$scratch/empty.img" -DITER1=1 -DITER2=1 -DITER3=1

# Host instructions of one whole run of build $1 on guest $2.
count() {
  local out="$scratch/$1.$2.callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$3" --floppy "$scratch/$2.img" --until-halt \
    --seconds 600 >/dev/null 2>&1 || true
  awk '/^summary:/ { print $2 }' "$out" 2>/dev/null || true
}

declare -A total
for build in base now; do
  runner=$base_runner
  [ "$build" = now ] && runner=$now_runner
  for guest in real paged empty; do
    total[$build.$guest]=$(count "$build" "$guest" "$runner")
    if [ -z "${total[$build.$guest]}" ]; then
      echo "instruction_counts.sh: callgrind counted nothing for the $build build on $guest: nothing counted" >&2
      exit 1
    fi
  done
done

guest_instructions=$((iterations * 10))
printf '%-8s %14s %14s %8s\n' guest "host/g $commit" "host/g now" ratio
for guest in real paged; do
  base=$(( ${total[base.$guest]} - ${total[base.empty]} ))
  now=$(( ${total[now.$guest]} - ${total[now.empty]} ))
  # A loop that costs no more than the empty guest did not run: the counts
  # would divide by nothing or give a ratio of nothing.
  if [ "$base" -le 0 ] || [ "$now" -le 0 ]; then
    echo "instruction_counts.sh: the $guest loop counted no more host instructions than the empty guest" \
      "($commit: $base, now: $now): nothing counted" >&2
    exit 1
  fi
  printf '%-8s %14s %14s %7sx\n' "$guest" "$(echo "scale=1; $base / $guest_instructions" | bc -l)" \
    "$(echo "scale=1; $now / $guest_instructions" | bc -l)" "$(echo "scale=3; $base / $now" | bc -l)"
done
