#!/usr/bin/env bash
# The window never grows past the screen. At 1:2 with the VGA CRT look,
# FreeDOS at its prompt (640x400 text) would need a window wider than the
# 1280x1024 screen: the window shows 1:1 inside the work area and its status
# text says so; Save State puts "State saved to <file name>" there (cut
# with "..." to keep the name's end), and the mount that follows its own
# message. A guest that switches to 320x200 fits
# at 1:2 and is shown so (the boot took the mount's message away); in 80x25
# text (640x400) and in 1024x768 the window takes the largest scale that
# fits, 1:1 (1024x768 only just fits), and the notice returns; the next
# 320x200 goes back to 1:2 and clears it. After every resize the status text is drawn
# whole, with nothing of the guest's screen in it. The settings window,
# opened over the tall window at 1:1, lies inside the work area as well.
# Last, pictured over and over while the guest switches modes and Reset
# starts it anew, the window is never caught half-changed.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
program="$QEL_GUEST_BINARIES/scale_modes.bin"
[ -s "$program" ] || die "missing $program"
modes_image="$ui_work/scale_modes.img"
cp "$program" "$modes_image" && truncate -s 1474560 "$modes_image" || die "cannot make the floppy image"
# A name too long for the strip: the status text keeps its end.
state="$ui_work/fits_a_state_with_a_name_far_too_long_for_the_strip_beside_the_lamps.q486state"
write_settings "scale_mode=1:2" "crt_mode=vga_crt" "video_adapter=svga"
notice='1:2 does not fit on this screen: showing 1:1'

# The main window lies inside the work area of its monitor (as Wine sees
# it) and its X window inside the X screen.
check_inside() {
  local what=$1 wx wy ww wh x y w h geometry
  read -r wx wy ww wh <<<"$(drv work-area "$MAIN_CLASS" | tr -d '\r')"
  read -r x y w h <<<"$(drv window-rect "$MAIN_CLASS" | tr -d '\r')"
  log "$what: window at $x,$y ${w}x$h; work area $wx,$wy ${ww}x$wh"
  if [ -z "$h" ] || [ -z "$wh" ] || [ "$x" -lt "$wx" ] || [ "$y" -lt "$wy" ] ||
    [ $((x + w)) -gt $((wx + ww)) ] || [ $((y + h)) -gt $((wy + wh)) ]; then
    fail "$what: the window ($x,$y ${w}x$h) is not inside the work area ($wx,$wy ${ww}x$wh)"
  fi
  geometry=$(xdotool search --name '^QEL 486 Emulator$' getwindowgeometry --shell | tr '\n' ' ')
  eval "$(xdotool search --name '^QEL 486 Emulator$' getwindowgeometry --shell | head -n5)"
  if [ "$((X + WIDTH))" -gt 1280 ] || [ "$((Y + HEIGHT))" -gt 1024 ] || [ "$X" -lt 0 ] || [ "$Y" -lt 0 ]; then
    fail "$what: the X window is not inside the 1280x1024 screen: $geometry"
  fi
}

# Prints the screen child's size, "W H", and succeeds when it is WANT.
screen_size_is() {
  local got
  got=$(screen_rect | tr -d '\r' | awk '{ print $3, $4 }')
  echo "$got"
  [ "$got" = "$1" ]
}

# Waits until the screen child is W x H, or the time-out (seconds) passes.
wait_screen_size() {
  ui_wait "$3" "the screen child's size, want $1x$2" screen_size_is "$1 $2" >/dev/null
}

# The status text: a visible control inside the window, right of the lamps.
check_status_control() {
  local x y w h sx sy sw sh
  grep -q '^Static|1030|.*|1|1$' <<<"$(drv children "$MAIN_CLASS" | tr -d '\r')" || fail "no visible status text control"
  read -r x y w h <<<"$(drv window-rect "$MAIN_CLASS" | tr -d '\r')"
  read -r sx sy sw sh <<<"$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r')"
  log "status text at $sx,$sy ${sw}x$sh"
  [ "${sw:-0}" -ge 300 ] && [ "${sh:-0}" -ge 10 ] || fail "the status text control is ${sw}x$sh"
  [ "$sx" -ge "$x" ] && [ $((sx + sw)) -le $((x + w)) ] && [ $((sy + sh)) -le $((y + h)) ] ||
    fail "the status text control ($sx,$sy ${sw}x$sh) is not inside the window"
}

reference_prompt

ui_start
boot_guest
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || fail "FreeDOS did not reach its prompt"
wait_screen_size 640 480 10 || fail "FreeDOS's text is not shown at 1:1"
wait_control_text "$MAIN_CLASS" 1030 "^$notice\$" 10 || fail "the status text does not say 1:1 is shown"
check_inside "FreeDOS at 1:2"
check_status_control
check_status_strip "FreeDOS at 1:1"
shot "$QEL_UI_OUT/one-to-one.png"

log "Options > Settings over the 1:1 window"
settings_class=QEL486Stavik45DSettingsWindow
drv post "$MAIN_CLASS" 1010
drv find "$settings_class" "$ui_wait_ms" >/dev/null || die "the settings window did not open"
read -r wx wy ww wh <<<"$(drv work-area "$MAIN_CLASS" | tr -d '\r')"
read -r mx my mw mh <<<"$(drv window-rect "$MAIN_CLASS" | tr -d '\r')"
read -r sx sy sw sh <<<"$(drv window-rect "$settings_class" | tr -d '\r')"
log "main window at $mx,$my ${mw}x$mh; settings window at $sx,$sy ${sw}x$sh; work area $wx,$wy ${ww}x$wh"
if [ -z "$sh" ] || [ "$sx" -lt "$wx" ] || [ "$sy" -lt "$wy" ] || [ $((sx + sw)) -gt $((wx + ww)) ] ||
  [ $((sy + sh)) -gt $((wy + wh)) ]; then
  fail "the settings window ($sx,$sy ${sw}x$sh) is not inside the work area ($wx,$wy ${ww}x$wh)"
fi
shot "$QEL_UI_OUT/settings-over-one-to-one.png"
drv post "$settings_class" 2009
drv wait-gone "$settings_class" "$ui_wait_ms" || die "Cancel did not close the settings window"

log "Save State"
drv post "$MAIN_CLASS" 1007
drv file-dialog "Save QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" || die "the save dialog did not take the path"
wait_file_complete "$state" || die "Save State wrote no file"
wait_control_text "$MAIN_CLASS" 1030 '^State saved to \.\.\..*_lamps\.q486state$' 10 ||
  fail "the status text does not tell the save, cut to keep the file name's end"
drv text-fit "$MAIN_CLASS" | tr -d '\r' | grep '^1030|' | python3 "$(dirname "$0")/text_fit.py" "the status strip" ||
  fail "the status text does not fit its strip"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came with the save: $(drv dialogs)"

log "a 320x200 guest fits at 1:2"
drv post "$MAIN_CLASS" 1001
drv choose-file "Mount floppy image as A:" "$(windows_path "$modes_image")" "$ui_wait_ms" || die "the open dialog did not take the image"
wait_control_text "$MAIN_CLASS" 1030 '^Mounted scale_modes\.img as A:$' 10 || fail "the status text does not tell the mount"
drv post "$MAIN_CLASS" 1005
wait_screen_size 640 480 30 || fail "the window did not grow back to 1:2 for 320x200"
check_inside "320x200 at 1:2"
wait_control_text "$MAIN_CLASS" 1030 '^$' 10 || fail "the mount's message did not go with the boot"
shot "$QEL_UI_OUT/one-to-two.png"

# 80x25 text and 1024x768 are both shown at 1:1 with the one notice: the
# window grows while its status text stays as it was, and the strip must
# be drawn anew all the same.
log "80x25 text, 1024x768, then 320x200 again"
focus_screen
press_keys 0.2 space
wait_control_text "$MAIN_CLASS" 1030 "^$notice\$" 10 || fail "the notice did not come with 80x25 text"
wait_screen_size 640 480 20 || fail "80x25 text is not shown at 1:1"
check_status_strip "80x25 text at 1:1"
press_keys 0.2 space
wait_screen_size 1024 768 20 || fail "1024x768 is not shown at 1:1"
[ "$(drv text "$MAIN_CLASS" 1030 | tr -d '\r')" = "$notice" ] || fail "the notice did not stay with 1024x768"
check_inside "1024x768 at 1:2"
check_status_strip "the window grown for 1024x768"
shot "$QEL_UI_OUT/large-one-to-one.png"
press_keys 0.2 space
wait_screen_size 640 480 20 || fail "the window did not grow back the second time"
wait_control_text "$MAIN_CLASS" 1030 '^$' 10 || fail "the notice stayed though 1:2 fits"
check_inside "320x200 again"
check_status_strip "the window shrunk for 320x200"

# The window changes size in one step: pictured over and over while the
# guest switches modes and while Reset starts it anew, the window is never
# caught half-changed (the status strip drawn over the guest's screen, a
# black bar where its text belongs, or the window's new size round the old
# picture). 80x25 text to 1024x768 grows the window at 1:1, 1024x768 to
# 320x200 and Reset from 1024x768 shrink it back to 1:2.
log "mode changes and resets, the window pictured as they happen"
read -r sx sy sw sh <<<"$(screen_rect | tr -d '\r')"
read -r tx ty tw th <<<"$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r')"
xwindow=$(xdotool search --name '^QEL 486 Emulator$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$xwindow" | head -n5)"
per_row=$(((sw + 84 - 8 + 4) / 102))
rows=$(((12 + per_row - 1) / per_row))
geometry="$((sx - X - 42)) $((sy - Y - rows * 35 - 34)) $((WIDTH - sw - 84)) $((HEIGHT - sh - rows * 35 - 130)) $((tx - sx)) $th"
log "window ${WIDTH}x$HEIGHT at $X,$Y, screen $sx,$sy ${sw}x$sh, status text $tx,$ty ${tw}x$th: geometry $geometry"
frames="$ui_work/frames"
mkdir -p "$frames"
(
  n=0
  while [ ! -e "$frames/stop" ]; do
    n=$((n + 1))
    import -display "$DISPLAY" -window "$xwindow" "$frames/frame-$(printf %04d "$n").ppm" 2>/dev/null
  done
) &
capture_pid=$!
for round in 1 2 3; do
  press_keys 0.2 space
  wait_screen_size 640 480 20 || fail "80x25 text is not shown at 1:1 (round $round)"
  press_keys 0.2 space
  wait_screen_size 1024 768 20 || fail "1024x768 is not shown at 1:1 (round $round)"
  sleep 0.5
  if [ "$round" = 2 ]; then
    press_keys 0.2 space
  else
    drv post "$MAIN_CLASS" 1009
  fi
  wait_control_text "$MAIN_CLASS" 1030 '^$' 20 >/dev/null || fail "the guest did not come back to 320x200 (round $round)"
  wait_screen_size 640 480 20 || fail "the window did not shrink back to 1:2 (round $round)"
  sleep 0.5
done
touch "$frames/stop"
wait "$capture_pid"
python3 "$(dirname "$0")/status_strip.py" frames $geometry "$frames"/frame-*.ppm >"$QEL_UI_OUT/frames.txt"
frames_status=$?
tail -n1 "$QEL_UI_OUT/frames.txt"
if [ "$frames_status" -ne 0 ]; then
  head -n 20 "$QEL_UI_OUT/frames.txt"
  # Keep the first few pictures that are not whole.
  grep -o '^frame-[0-9]*\.ppm' "$QEL_UI_OUT/frames.txt" | head -n 5 | while read -r name; do
    convert "$frames/$name" "$QEL_UI_OUT/${name%.ppm}.png" 2>/dev/null || cp "$frames/$name" "$QEL_UI_OUT/"
  done
  fail "the window was pictured half-changed"
fi
sizes=$(grep -o '[0-9]* at [0-9]*x[0-9]*' <<<"$(tail -n1 "$QEL_UI_OUT/frames.txt")" | wc -l)
[ "$sizes" -ge 2 ] || fail "the pictures did not catch the window at both of its sizes"
rm -rf "$frames"

ui_end
