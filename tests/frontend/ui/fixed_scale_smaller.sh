#!/usr/bin/env bash
# At 1:1 the window shows FreeDOS's 80x25 text (640x400) whole at 640x480,
# with the status strip under it. Made smaller, by another program's
# SetWindowPos as by a drag of its frame, and by the X server as a window
# manager would, the window keeps the size the scale needs: the screen
# stays 640x480, with the status text and both drive lamps below it. Boot
# HDD with C: empty boots A: and the status text says so.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings "scale_mode=1:1"
reference_prompt

ui_start
log "Boot HDD with C: empty"
drv post "$MAIN_CLASS" 1004
drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || die "Boot HDD did not boot A:"
wait_control_text "$MAIN_CLASS" 1030 '^C: holds no image: booted A:$' 10 ||
  fail "the status text does not say that A: was booted"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || die "FreeDOS did not reach its prompt"
read -r sx sy sw sh <<<"$(screen_rect | tr -d '\r')"
[ "$sw $sh" = "640 480" ] || die "FreeDOS's text is shown ${sw}x$sh, not at 1:1 (640x480)"
read -r x y w h <<<"$(drv window-rect "$MAIN_CLASS" | tr -d '\r')"
log "window at $x,$y ${w}x$h, screen at $sx,$sy ${sw}x$sh"

# The drive lamps: A: holds FreeDOS, no hard disk is mounted. A lamp is
# drawn a moment after a resize, so the check polls for a few seconds.
# Prints what status_strip.py finds of the lamps in a new screenshot, the
# strip's left and top given, and succeeds when they are drawn.
lamps_drawn() {
  shot "$ui_work/lamps.ppm" || { echo "no screenshot"; return 1; }
  python3 "$(dirname "$0")/status_strip.py" lamps "$ui_work/lamps.ppm" "$1" "$2" present absent
}

# A resize is painted a moment after it, so the check waits for the lamps;
# the picture kept on a failure is the one the last probe judged.
check_lamps() {
  local what=$1
  ui_wait 60 "$what: the drive lamps" lamps_drawn "$2" "$3" >/dev/null && return 0
  convert "$ui_work/lamps.ppm" "$QEL_UI_OUT/lamps-${what//[^A-Za-z0-9]/-}.png" 2>/dev/null
  fail "$what: the drive lamps are not drawn below the screen"
}

# After each attempt the window, the screen and the strip are as they were
# at the scale's own size.
check_kept() {
  local what=$1 nx ny nw nh nsx nsy nsw nsh tx ty tw th
  read -r nx ny nw nh <<<"$(drv window-rect "$MAIN_CLASS" | tr -d '\r')"
  read -r nsx nsy nsw nsh <<<"$(screen_rect | tr -d '\r')"
  read -r tx ty tw th <<<"$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r')"
  log "$what: window ${nw}x$nh, screen at $nsx,$nsy ${nsw}x$nsh, status text at $tx,$ty ${tw}x$th"
  [ "$nw $nh" = "$w $h" ] || fail "$what: the window took ${nw}x$nh; 1:1 needs ${w}x$h"
  [ "$nsw $nsh" = "640 480" ] || fail "$what: the screen is ${nsw}x$nsh, not 640x480"
  [ "${ty:-0}" -ge $((nsy + nsh + 14)) ] || fail "$what: the status text ($tx,$ty) lies on the screen or its bezel"
  [ $((ty + th)) -le $((ny + nh)) ] && [ $((tx + tw)) -le $((nx + nw)) ] ||
    fail "$what: the status text is not inside the window"
  check_status_strip "$what"
  check_lamps "$what" "$nsx" $((ty - 5))
}

check_kept "at 1:1"
shot "$QEL_UI_OUT/one-to-one.png"

log "the window asked to take 300x200"
drv resize "$MAIN_CLASS" 300 200 >/dev/null
check_kept "asked for 300x200"
log "the window asked to be 100 pixels shorter"
drv resize "$MAIN_CLASS" "$w" $((h - 100)) >/dev/null
check_kept "asked for 100 pixels less"
shot "$QEL_UI_OUT/asked-smaller.png"

# Without a window manager the X server takes the size at once; Wine then
# holds the window to its least size and gives the X window that size back.
log "the X window made 400x528"
xwindow=$(xdotool search --name '^QEL 486 Emulator$' | head -n1)
eval "$(xdotool getwindowgeometry --shell "$xwindow" | head -n5)"
xsize="${WIDTH}x$HEIGHT"
xdotool windowsize "$xwindow" 400 528
# Prints the X window's size and succeeds when it is WxH.
xwindow_size_is() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$xwindow" | grep -E '^(WIDTH|HEIGHT)=')"
  echo "${WIDTH}x$HEIGHT"
  [ "${WIDTH}x$HEIGHT" = "$1" ]
}
got=$(ui_wait 60 "the X window's size, want $xsize" xwindow_size_is "$xsize") ||
  fail "the X window stayed $got; the window needs $xsize"
check_kept "the X window made 400x528"
shot "$QEL_UI_OUT/x-smaller.png"

ui_end
