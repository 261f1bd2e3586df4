#!/usr/bin/env bash
# File > Mount Floppy A: with "Open as read-only" ticked in the open dialog
# (the settings' write policy off): DOS's write to A: fails with the
# write-protect error, the image keeps every byte, the settings file keeps
# the choice with the image, and after a restart the saved floppy comes
# back read-only. The image is a copy of the shared guest.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
image="$ui_work/fd.img"
cp "$QEL_GUEST_IMAGE" "$image"
chmod u+w "$image"
printf '%s\r\n' "# written by the UI test" "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=0" \
  >"$settings_file"

reference_prompt

read_only_mount_round 1001 "Mount floppy image as A:" 1014 floppy_a A "$image"

ui_end
