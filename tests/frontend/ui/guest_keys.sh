#!/usr/bin/env bash
# Keys typed into the guest screen reach INT 16h as a PC BIOS gives them,
# the same words the headless runner's key notation gives: a boot-sector
# guest shows every word INT 16h returns, in hexadecimal and as coloured
# bits, and the test reads the bits from the window. Alt+F, Alt alone and
# F10 go to the guest and never open or highlight the window's menu; Pause,
# Ctrl+Break and Ctrl+Alt+Del are taken by the BIOS as on a PC.
source "$(dirname "$0")/lib.sh"
ui_begin

program="$QEL_GUEST_BINARIES/int16_codes.bin"
[ -s "$program" ] || die "missing $program"
QEL_GUEST_IMAGE="$ui_work/int16_codes.img"
cp "$program" "$QEL_GUEST_IMAGE" && truncate -s 1474560 "$QEL_GUEST_IMAGE" || die "cannot make the floppy image"
write_settings

want_words="2100 5400 7300 7800 1E01 1E61 4400 3062"

log "the headless runner's words for the same keys"
wine "$QEL_HEADLESS_EXE" --floppy "$(windows_path "$QEL_GUEST_IMAGE")" --after 'INT 16h' \
  --keys '{Alt+F}{Shift+F1}{Ctrl+Left}{Alt+1}{Ctrl+A}a{F10}b' --until '3062' --seconds 300 --screen - \
  >"$QEL_UI_OUT/reference.txt" || die "the headless runner did not show the words"
reference=$(tr -d '\r' <"$QEL_UI_OUT/reference.txt" | awk 'NR >= 2 && NR <= 9 { print $1 }' | paste -sd' ')
[ "$reference" = "$want_words" ] || die "the headless runner shows '$reference', want '$want_words'"

# The words the window shows: row 0's title colour, then each row's bits.
read_words() {
  local rect
  rect=$(screen_rect | tr -d '\r') || return 1
  shot "$ui_work/screen.ppm" || return 1
  # shellcheck disable=SC2086
  python3 - "$(dirname "${BASH_SOURCE[0]}")" "$ui_work/screen.ppm" $rect <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
import cells
picture = cells.read_ppm(sys.argv[2])
x, y, w, h = (int(v) for v in sys.argv[3:7])
grid = cells.layout(picture, x, y, w, h, 80, 25)
BLUE, GREEN, RED = 1, 2, 4
words = ['title' if grid[0][0] == BLUE else 'no-title']
for row in range(1, 25):
    backgrounds = [grid[row * 80 + 6 + i][0] for i in range(16)]
    if any(b not in (GREEN, RED) for b in backgrounds):
        break
    words.append('%04X' % int(''.join('1' if b == GREEN else '0' for b in backgrounds), 2))
print(' '.join(words))
EOF
}

# Prints the words the window shows and succeeds when they are WANT.
words_are() {
  local got
  got=$(read_words)
  echo "$got"
  [ "$got" = "$1" ]
}

# Waits until the window shows the words WANT, or the time-out (seconds)
# passes; on a failure the picture last read is kept as words.png.
wait_words() {
  ui_wait_pause=1 ui_wait "$2" "the words, want '$1'" words_are "$1" >/dev/null && return 0
  convert "$ui_work/screen.ppm" "$QEL_UI_OUT/words.png" 2>/dev/null
  return 1
}

no_menu() {
  local mode
  mode=$(drv menu-mode "$MAIN_CLASS" | tr -d '\r')
  [ "$mode" = 0 ] || fail "$1 put the window into menu mode"
  drv wait-shown "#32768" 0 0 >/dev/null || fail "$1 opened a menu"
}

ui_start
boot_guest
log "waiting for the guest's title"
wait_words "title" 60 || die "the guest did not start"

focus_screen

for key in alt+f shift+F1 ctrl+Left alt+1 ctrl+a a F10 Alt_L b; do
  xdotool key --delay 80 "$key"
  sleep 0.4
  no_menu "$key"
done
wait_words "title $want_words" 20 || fail "the guest did not read the words a PC BIOS gives for the keys"
shot "$QEL_UI_OUT/typed.png"

# Pause holds the guest in the BIOS until the next key, which it uses up;
# Pause under Ctrl is Break, which leaves the word 0000h; Ctrl+Alt+Del
# restarts the machine, and the guest starts over with no words.
press_keys 0.4 Pause b c
wait_words "title $want_words 2E63" 20 || fail "Pause did not use up the key after it"
xdotool key --delay 80 ctrl+Pause
wait_words "title $want_words 2E63 0000" 20 || fail "Ctrl+Pause did not give Break's word 0000h"
xdotool key --delay 80 ctrl+alt+Delete
wait_words "title" 60 || fail "Ctrl+Alt+Del did not restart the guest"
shot "$QEL_UI_OUT/restarted.png"

ui_end
