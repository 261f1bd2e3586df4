#!/usr/bin/env bash
# Options > Settings while FreeDOS runs: the window shows the saved values
# and, with no joystick on the host, says so in its live test line, and
# Set neutral now says in a box that there is none. Clearing "Enable host
# joystick" greys the joystick's controls, ticking it again enables them.
# Clearing "Floppy A: force read-only" while A: is read-only by its mount
# shows a note that says so, and every text fits its control. 16 MB and
# 33 MHz with OK rebuild the machine, which boots again from A: (the text
# typed before is gone), and the settings file follows at once.
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings "ram_mb=64" "cpu_mhz=0" "floppy_a_read_only=1"
settings_class=QEL486Stavik45DSettingsWindow
joystick_ids="2012 2013 2014 2015 2016 2017 2018 2019 2020 2021"
joystick_labels="Controller|Directions|Dead zone|PC button 1|PC button 2"
read_only_note=$'A: is read-only by its mount\n(Open as read-only).'

# Prints "enabled" or "greyed" for the joystick's controls and labels as
# one word, or "mixed" when they differ.
joystick_controls_state() {
  drv children "$settings_class" | tr -d '\r' | awk -F'|' -v ids=" $joystick_ids " -v labels="^($joystick_labels)\$" '
    index(ids, " " $2 " ") || $3 ~ labels { n++; on += $5 }
    END { print n == 15 && on == n ? "enabled" : n == 15 && on == 0 ? "greyed" : "mixed (" on " of " n " enabled)" }'
}

# Clicks check box ID of the settings window as a user does: its tick
# changes and the window is told.
click_check() {
  drv check "$settings_class" "$1" "$2" >/dev/null || fail "check box $1 did not take $2"
  drv post-code "$settings_class" "$1" 0
}

reference_prompt_and_ver

ui_start
drv post "$MAIN_CLASS" 1005
log "waiting for the prompt"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 prompt || die "FreeDOS did not reach its prompt"
guest_answers_ver ver || die "ver did not run"

wait_menu_state 1010 "0 0" 5 || fail "Options > Settings is greyed"
drv post "$MAIN_CLASS" 1010
drv find "$settings_class" "$ui_wait_ms" >/dev/null || die "the settings window did not open"
[ "$(drv text "$settings_class" 2002 | tr -d '\r')" = "64 MB" ] || fail "Guest RAM does not show 64 MB"
[ "$(drv text "$settings_class" 2004 | tr -d '\r')" = "Full Speed" ] || fail "CPU speed does not show Full Speed"
[ "$(drv text "$settings_class" 2001 | tr -d '\r')" = "VGA" ] || fail "Video adapter does not show VGA"
drv wait-text "$settings_class" 2019 "Live test: no responding WinMM joystick. Check Windows joy.cpl." "$ui_wait_ms" ||
  fail "the live test does not say that no joystick answers"
shot "$QEL_UI_OUT/settings-window.png"

log "the joystick's controls follow its switch"
[ "$(joystick_controls_state)" = enabled ] || fail "with the joystick on its controls are $(joystick_controls_state)"
click_check 2011 0
[ "$(joystick_controls_state)" = greyed ] || fail "with the joystick off its controls are $(joystick_controls_state)"
shot "$QEL_UI_OUT/joystick-off.png"
click_check 2011 1
[ "$(joystick_controls_state)" = enabled ] ||
  fail "with the joystick on again its controls are $(joystick_controls_state)"
drv post "$settings_class" 2020
box=$(drv dismiss "QEL 486 Emulator - Set neutral now" "$ui_wait_ms" | tr -d '\r') || fail "Set neutral now gave no box"
echo "$box"
grep -qF "No joystick answers, so there is no neutral position to capture." <<<"$box" ||
  fail "Set neutral now does not say that there is no joystick"

log "the floppy write policy's note"
[ -z "$(drv text "$settings_class" 2022 | tr -d '\r')" ] || fail "a note shows while the policy is ticked"
click_check 2010 0
[ "$(drv text "$settings_class" 2022 | tr -d '\r')" = "$read_only_note" ] ||
  fail "no note says that A: is read-only by its mount"
shot "$QEL_UI_OUT/floppy-note.png"
drv text-fit "$settings_class" | tr -d '\r' >"$QEL_UI_OUT/text-fit.txt"
python3 "$(dirname "$0")/text_fit.py" "the settings window" <"$QEL_UI_OUT/text-fit.txt" ||
  fail "the settings window cuts or covers a text"
click_check 2010 1
[ -z "$(drv text "$settings_class" 2022 | tr -d '\r')" ] || fail "the note stays when the policy is ticked again"
drv select "$settings_class" 2002 4 | grep -q "16 MB" || fail "16 MB was not selected"
drv select "$settings_class" 2004 14 | grep -q "33 MHz" || fail "33 MHz was not selected"
drv post "$settings_class" 2008
drv wait-gone "$settings_class" "$ui_wait_ms" || die "OK did not close the settings window"

ui_wait 60 "the settings file after OK" file_has_lines "$settings_file" ram_mb=16 cpu_mhz=33 >/dev/null
cp "$settings_file" "$QEL_UI_OUT/settings-after-ok.cfg"
grep -q "^ram_mb=16" "$settings_file" || fail "settings.cfg does not hold ram_mb=16"
grep -q "^cpu_mhz=33" "$settings_file" || fail "settings.cfg does not hold cpu_mhz=33"
log "waiting for the prompt after the rebuild"
wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 rebuilt ||
  fail "the machine was not rebuilt and booted again after the RAM change"
[ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came: $(drv dialogs)"

drv post "$MAIN_CLASS" 1010
drv find "$settings_class" "$ui_wait_ms" >/dev/null || die "the settings window did not open again"
[ "$(drv text "$settings_class" 2002 | tr -d '\r')" = "16 MB" ] || fail "Guest RAM does not show 16 MB the next time"
drv post "$settings_class" 2009
drv wait-gone "$settings_class" "$ui_wait_ms" || fail "Cancel did not close the settings window"
drv post "$MAIN_CLASS" 1013
ui_wait_exit 60 || fail "the program did not end"
grep -q "^ram_mb=16" "$settings_file" || fail "Cancel changed the saved RAM size"

ui_end
