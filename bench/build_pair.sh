# Sourced by the scripts that compare an earlier commit with the working
# tree: builds both runners (or reuses QEL_BASE_BUILD=DIR for the commit and
# QEL_NOW_BUILD=DIR, default bench/ in the build root, for the working tree)
# and sets `base_runner`, `now_runner` and `scratch`, a folder removed on exit.
# Needs `root` (the source tree) and `commit`.
jobs="${QEL_JOBS:-6}"

scratch=$(mktemp -d)
cleanup() {
  if [ -d "$scratch/src" ]; then git -C "$root" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

base_build="${QEL_BASE_BUILD:-}"
if [ -z "$base_build" ]; then
  echo "building $commit ..."
  git -C "$root" worktree add --detach "$scratch/src" "$commit" >/dev/null
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$scratch/build" -j"$jobs" qel-headless >/dev/null
  base_build="$scratch/build"
fi
now_build="${QEL_NOW_BUILD:-$(qel_build_root)/bench}"
echo "building the working tree ..."
[ -f "$now_build/build.ninja" ] || cmake -S . -B "$now_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF -DQEL_LTO=ON >/dev/null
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
