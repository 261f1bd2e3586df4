# Guest images for the tests' shell scripts. A script that boots a guest
# image asks for it here before it starts anything:
#
#   image=$(guest_image freedos-1.44M.img) || exit $?
#
# or, where a subshell would lose the exit, `need_guest_image NAME VAR`.
# Without the image the script ends with the skip status CTest is told of
# (77) and a line naming the image and the folder; with QEL_REQUIRE_GUESTS=1
# (CI) it fails instead, as a missing guest there is a fault.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/guests.sh"

readonly QEL_SKIP_STATUS=77

# Prints the path of guest image NAME, or says why it cannot and returns the
# status the test should end with.
guest_image() {
  local dir image
  dir=$(qel_guests_dir)
  image="$dir/$1"
  if [ -f "$image" ]; then
    echo "$image"
    return 0
  fi
  if [ "${QEL_REQUIRE_GUESTS:-0}" != 0 ]; then
    echo "FAIL: guest image $1 not found in $dir (QEL_REQUIRE_GUESTS is set)" >&2
    return 1
  fi
  echo "SKIPPED: guest image $1 not found in $dir (QEL_GUESTS names another folder)" >&2
  return "$QEL_SKIP_STATUS"
}

# Sets VAR to the path of guest image NAME, or ends the script as guest_image
# says.
need_guest_image() {
  local path status=0
  path=$(guest_image "$1") || status=$?
  [ "$status" -eq 0 ] || exit "$status"
  printf -v "$2" '%s' "$path"
}
