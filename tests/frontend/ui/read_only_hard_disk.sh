#!/usr/bin/env bash
# File > Mount HDD C: with "Open as read-only" ticked in the open dialog:
# DOS, booted from the floppy, cannot write to C: (the disk answers its
# writes as write-protected), the image keeps every byte, the settings file
# keeps the choice with the image, and after a restart the saved C: comes
# back read-only. The hard disk is a small FAT16 disk made for the test.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
command -v mformat >/dev/null || die "mformat is not installed (scripts/install-deps.sh installs mtools)"
disk="$ui_work/c.img"
# 10 MiB: one FAT16 partition from sector 63 (16 heads, 63 sectors a track).
truncate -s 10M "$disk"
python3 - "$disk" <<'PY' || die "could not write the partition table"
import struct, sys
start, heads, spt = 63, 16, 63
count = 10 * 1024 * 1024 // 512 - start
def chs(lba):
    c, r = divmod(lba, heads * spt)
    h, s = divmod(r, spt)
    return bytes([h, ((c >> 2) & 0xC0) | (s + 1), c & 0xFF])
entry = bytes([0x80]) + chs(start) + bytes([0x04]) + chs(start + count - 1) + struct.pack('<II', start, count)
with open(sys.argv[1], 'r+b') as f:
    f.seek(446)
    f.write(entry)
    f.seek(510)
    f.write(b'\x55\xaa')
PY
mformat -i "$disk@@32256" -T 20417 -h 16 -s 63 -H 63 :: || die "mformat could not format the disk"
write_settings

reference_prompt

read_only_mount_round 1002 "Mount HDD image as C:" 1015 hdd_c C "$disk"

ui_end
