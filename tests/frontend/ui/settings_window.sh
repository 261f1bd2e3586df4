#!/usr/bin/env bash
# Options > Settings while FreeDOS runs: the window shows the saved values
# and, with no joystick on the host, says so without a box; 16 MB and
# 33 MHz with OK rebuild the machine, which boots again from A: (the text
# typed before is gone), and the settings file follows at once.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings "ram_mb=64" "cpu_mhz=0"
settings_class=QEL486Stavik45DSettingsWindow

log "reference frames from the headless runner"
reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 4 >"$QEL_UI_OUT/reference-prompt.txt"
reference_frame "$QEL_UI_OUT/reference-ver.png" --seconds 4 --after 'A:\>' --keys 'ver\n' \
  >"$QEL_UI_OUT/reference-ver.txt"

ui_start
drv post "$MAIN_CLASS" 1005
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || die "FreeDOS did not reach its prompt"
focus_screen
press_keys 0.1 v e r Return
wait_screen_matches "$QEL_UI_OUT/reference-ver.png" 30 ver || die "ver did not run"

wait_menu_state 1010 "0 0" 5 || fail "Options > Settings is greyed"
drv post "$MAIN_CLASS" 1010
drv find "$settings_class" 20000 >/dev/null || die "the settings window did not open"
[ "$(drv text "$settings_class" 2002 | tr -d '\r')" = "64 MB" ] || fail "Guest RAM does not show 64 MB"
[ "$(drv text "$settings_class" 2004 | tr -d '\r')" = "Full Speed" ] || fail "CPU speed does not show Full Speed"
[ "$(drv text "$settings_class" 2001 | tr -d '\r')" = "VGA" ] || fail "Video adapter does not show VGA"
drv wait-text "$settings_class" 2019 "Live test: no responding WinMM joystick. Check Windows joy.cpl." 10000 ||
  fail "the live test does not say that no joystick answers"
shot "$QEL_UI_OUT/settings-window.png"
drv select "$settings_class" 2002 4 | grep -q "16 MB" || fail "16 MB was not selected"
drv select "$settings_class" 2004 14 | grep -q "33 MHz" || fail "33 MHz was not selected"
drv post "$settings_class" 2008
drv wait-gone "$settings_class" 10000 || die "OK did not close the settings window"

end=$((SECONDS + 20))
until grep -q "^ram_mb=16" "$settings_file" && grep -q "^cpu_mhz=33" "$settings_file"; do
  [ "$SECONDS" -lt "$end" ] || break
  sleep 0.5
done
cp "$settings_file" "$QEL_UI_OUT/settings-after-ok.cfg"
grep -q "^ram_mb=16" "$settings_file" || fail "settings.cfg does not hold ram_mb=16"
grep -q "^cpu_mhz=33" "$settings_file" || fail "settings.cfg does not hold cpu_mhz=33"
log "waiting for the prompt after the rebuild"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 rebuilt ||
  fail "the machine was not rebuilt and booted again after the RAM change"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came: $(drv dialogs)"

drv post "$MAIN_CLASS" 1010
drv find "$settings_class" 20000 >/dev/null || die "the settings window did not open again"
[ "$(drv text "$settings_class" 2002 | tr -d '\r')" = "16 MB" ] || fail "Guest RAM does not show 16 MB the next time"
drv post "$settings_class" 2009
drv wait-gone "$settings_class" 10000 || fail "Cancel did not close the settings window"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
grep -q "^ram_mb=16" "$settings_file" || fail "Cancel changed the saved RAM size"

ui_end
