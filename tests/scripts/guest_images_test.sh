#!/usr/bin/env bash
# The shell scripts' guest images: found in QEL_GUESTS; without one a test
# skips with CTest's skip status and a line naming the image and the folder,
# or fails under QEL_REQUIRE_GUESTS.
set -uo pipefail
source "$(dirname "$0")/../guest_images.sh"
source "$(dirname "$0")/test_lib.sh"

: >"$work/freedos-722K.img"
path=$(QEL_GUESTS="$work" guest_image freedos-722K.img) || fail "an image that is there was not found"
[ "$path" = "$work/freedos-722K.img" ] || fail "the image's path is $path"

status=0
message=$( (QEL_GUESTS="$work" QEL_REQUIRE_GUESTS=0 need_guest_image freedos-360K.img image) 2>&1) || status=$?
[ "$status" -eq 77 ] || fail "a missing image ended the script with $status, not the skip status 77"
grep -qF "freedos-360K.img not found in $work" <<<"$message" || fail "the skip does not name the image and folder: $message"

status=0
message=$( (QEL_GUESTS="$work" QEL_REQUIRE_GUESTS=1 need_guest_image freedos-360K.img image) 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a missing image under QEL_REQUIRE_GUESTS ended the script with $status, not 1"
grep -qF "FAIL: guest image freedos-360K.img not found in $work" <<<"$message" || fail "the failure does not name them: $message"

(QEL_GUESTS="$work" need_guest_image freedos-722K.img image && [ "$image" = "$work/freedos-722K.img" ]) ||
  fail "need_guest_image did not set the variable"

default=$(unset QEL_GUESTS; qel_guests_dir)
[ "$default" = "$(cd -P "$(dirname "$0")/../../.." && pwd -P)/shared/guests" ] || fail "the default folder is $default"

[ "$failures" -eq 0 ]
