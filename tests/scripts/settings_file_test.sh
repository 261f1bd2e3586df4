#!/usr/bin/env bash
# The run command names its image in the window's settings file: any path a
# file name may hold reaches the floppy_a line unchanged, as the window reads
# it back, with the file's other lines and line endings kept.
set -uo pipefail
source "$(dirname "$0")/../../scripts/window_settings.sh"
source "$(dirname "$0")/test_lib.sh"

# floppy_a as the window reads it: the key's case and the spaces and tabs
# around key and value ignored, a trailing CR dropped, the last line winning.
read_floppy_a() {
  LC_ALL=C awk '{ sub(/\r$/, "") } /^[ \t]*[Ff][Ll][Oo][Pp][Pp][Yy]_[Aa][ \t]*=/ {
      value = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value) }
    END { printf "%s", value }' "$1"
}

values=(
  'Z:\home\tom\Tom & Jerry.img'
  'Z:\tmp\a|b\c.img'
  'Z:\tmp\back\\slash\\\\twice.img'
  "Z:\\tmp\\quotes \"double\" and 'single'.img"
  'Z:\tmp\$HOME ${x} $(id) `id`.img'
  'Z:\tmp\amp&&\1\0 %s.img'
)
before=$'# QEL 486 Emulator persistent configuration\r\nscale=fit\r\n'
after=$'\r\nfloppy_a_read_only=1\r\n'
for value in "${values[@]}"; do
  rm -f "$work/settings.cfg"
  qel_set_floppy_a "$work/settings.cfg" "$value" || fail "a new file refused $value"
  [ "$(read_floppy_a "$work/settings.cfg")" = "$value" ] || fail "a new file holds $(read_floppy_a "$work/settings.cfg") for $value"
  [ "$(<"$work/settings.cfg")" = "floppy_a=$value"$'\r' ] || fail "a new file's line for $value is not floppy_a=VALUE CR LF"

  printf '%sfloppy_a=Z:\\old.img%s' "$before" "$after" >"$work/settings.cfg"
  qel_set_floppy_a "$work/settings.cfg" "$value" || fail "a file with floppy_a refused $value"
  [ "$(read_floppy_a "$work/settings.cfg")" = "$value" ] || fail "the file holds $(read_floppy_a "$work/settings.cfg") for $value"
  [ "$(cat "$work/settings.cfg"; echo .)" = "${before}floppy_a=$value$after." ] || fail "the other lines changed for $value:"$'\n'"$(od -c "$work/settings.cfg")"

  printf 'scale=fit\r\nx=1' >"$work/settings.cfg"
  qel_set_floppy_a "$work/settings.cfg" "$value" || fail "a file without floppy_a refused $value"
  [ "$(cat "$work/settings.cfg"; echo .)" = $'scale=fit\r\nx=1\r\nfloppy_a='"$value"$'\r\n.' ] ||
    fail "without floppy_a the line for $value was not added on a line of its own:"$'\n'"$(od -c "$work/settings.cfg")"
done

# A file with LF endings keeps them; every floppy_a line, whatever its key's
# case and spacing, is the one replaced.
printf '  Floppy_A = Z:\\one\nscale=fit\nfloppy_a=Z:\\two\n' >"$work/settings.cfg"
qel_set_floppy_a "$work/settings.cfg" 'Z:\new & old.img'
[ "$(cat "$work/settings.cfg"; echo .)" = $'floppy_a=Z:\\new & old.img\nscale=fit\nfloppy_a=Z:\\new & old.img\n.' ] ||
  fail "a file with LF endings became:"$'\n'"$(od -c "$work/settings.cfg")"

# What the window could not read back as given is refused.
for value in 'Z:\trailing space.img ' $'Z:\\line\nbreak.img'; do
  printf 'floppy_a=Z:\\kept\r\n' >"$work/settings.cfg"
  qel_set_floppy_a "$work/settings.cfg" "$value" 2>/dev/null && fail "$(printf %q "$value") was accepted"
  [ "$(read_floppy_a "$work/settings.cfg")" = 'Z:\kept' ] || fail "a refused value changed the file"
done

# The Windows name of a host path: Wine's Z: drive and backslashes.
[ "$(qel_windows_path '/home/tom/Tom & Jerry.img')" = 'Z:\home\tom\Tom & Jerry.img' ] ||
  fail "the Windows path is $(qel_windows_path '/home/tom/Tom & Jerry.img')"
[ "$(cd "$work" && qel_windows_path 'a|b.img')" = "Z:${work//\//\\}\\a|b.img" ] ||
  fail "a relative path's Windows path is $(cd "$work" && qel_windows_path 'a|b.img')"

[ "$failures" -eq 0 ]
