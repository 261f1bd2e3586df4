# Sourced by the scripts that compare an earlier commit with the working
# tree: builds both runners (or reuses QEL_BASE_BUILD=DIR for the commit and
# QEL_NOW_BUILD=DIR, default bench/ in the build root, for the working tree)
# and sets `base_runner`, `now_runner` and `scratch`, a folder removed on exit.
# Needs `root` (the source tree), `commit`, `jobs` and `build_root`.
#
# Both builds get the same options, those of the program a user runs
# (optimised across files, no tests), so the comparison is of the code alone.
# An earlier commit may not know every option: its CMake is told not to
# warn about the ones it does not use.
bench_options=(-G Ninja "${qel_program_options[@]}")

base_build="${QEL_BASE_BUILD:-}"
if [ -z "$base_build" ] && ! git -C "$root" rev-parse --verify --quiet "$commit^{commit}" >/dev/null; then
  echo "$(qel_script_name): $commit is not a commit of $root" >&2
  exit 2
fi
if [ -n "$base_build" ] && [ ! -x "$base_build/qel-headless" ]; then
  echo "$(qel_script_name): QEL_BASE_BUILD=$base_build holds no qel-headless" >&2
  exit 2
fi

scratch=$(mktemp -d)
cleanup() {
  if [ -d "$scratch/src" ]; then git -C "$root" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "$base_build" ]; then
  echo "building $commit ..."
  git -C "$root" worktree add --detach "$scratch/src" "$commit" >/dev/null
  cmake -Wno-dev --no-warn-unused-cli -S "$scratch/src" -B "$scratch/build" "${bench_options[@]}" >/dev/null
  ninja -C "$scratch/build" -j"$jobs" qel-headless >/dev/null
  base_build="$scratch/build"
fi
now_build="${QEL_NOW_BUILD:-$build_root/bench}"
echo "building the working tree ..."
cmake -Wno-dev --no-warn-unused-cli -S . -B "$now_build" "${bench_options[@]}" >/dev/null
ninja -C "$now_build" -j"$jobs" qel-headless >/dev/null

base_runner="$base_build/qel-headless"
now_runner="$now_build/qel-headless"

# Assembles NASM source $1 (with the -D options after it) into the 1.44 MB
# boot floppy $2.
assemble_floppy() {
  local source="$1" image="$2"
  shift 2
  nasm -f bin "$@" -o "$image.bin" "$source"
  head -c 1474560 /dev/zero >"$image"
  dd if="$image.bin" of="$image" conv=notrunc status=none
}
