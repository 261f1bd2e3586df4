# Shared steps of the UI tests: each test runs the real qel486.exe under Wine
# on its own X server (Xvfb) with its own Wine prefix, drives it with
# qel-ui-driver.exe under the same wineserver and with xdotool, and ends its
# own wineserver and X server. Sourced by the test scripts; the build gives
# the paths in the environment:
#   QEL486            the program
#   QEL_UI_DRIVER     the driver
#   QEL_HEADLESS_EXE  the headless runner (Windows build), for reference frames
#   QEL_GUEST_BINARIES the test guest programs, assembled by the build
#   QEL_UI_OUT        a folder for the screenshots and logs of the test
# The FreeDOS floppy comes from the guests folder at run time (QEL_GUESTS
# names another): a test that needs it calls ui_guest_image before
# ui_begin, which sets QEL_GUEST_IMAGE, or skips.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../guest_images.sh"

MAIN_CLASS=QEL486Alpha5MainWindow
SCREEN_CLASS=QEL486Alpha5ScreenWindow

failures=0
finished=0
xvfb_pid=""
app_pid=""
ui_work=""
QEL_GUEST_IMAGE=""

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Stops the test at once: what follows depends on what failed.
die() {
  echo "FAIL: $*"
  failures=$((failures + 1))
  exit 1
}

log() {
  echo "[$(date +%T)] $*"
}

# The last line of every test: what ran to the end without a failure passed.
ui_end() {
  finished=1
  exit 0
}

ui_cleanup() {
  local status=0
  if [ "$finished" -ne 1 ] && [ "$failures" -eq 0 ]; then
    echo "FAIL: the test stopped before its end"
    failures=1
  fi
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    if [ "$failures" -gt 0 ]; then
      drv dialogs >"$QEL_UI_OUT/dialogs-at-end.txt" 2>&1 || true
      shot "$QEL_UI_OUT/at-end.png" || true
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  [ -n "${ui_work:-}" ] && rm -rf "$ui_work"
  [ "$failures" -eq 0 ] || status=1
  log "end: $failures failures; screenshots and logs in $QEL_UI_OUT"
  exit "$status"
}

# Sets QEL_GUEST_IMAGE to the FreeDOS floppy of the guests folder. A test
# that boots it, names it in the settings, copies it or makes reference
# frames of it asks for it first of all, before ui_begin: without the image
# the test ends here with the skip status (77) and a line naming the image
# and the folder (with QEL_REQUIRE_GUESTS=1 it fails so), and as nothing has
# started and no EXIT trap is set yet, that status is what CTest sees.
ui_guest_image() {
  [ -z "$ui_work" ] || die "the test asks for its guest image after ui_begin: ask first, so a skip leaves nothing running"
  need_guest_image freedos-1.44M.img QEL_GUEST_IMAGE
}

# Starts an X server on a free display and a fresh Wine prefix for this test.
ui_begin() {
  for tool in Xvfb xdotool import wine wineserver python3; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  for file in "$QEL486" "$QEL_UI_DRIVER" "$QEL_HEADLESS_EXE"; do
    [ -f "$file" ] || die "missing $file"
  done
  mkdir -p "$QEL_UI_OUT"
  rm -f "$QEL_UI_OUT"/*
  ui_work=$(mktemp -d)
  trap ui_cleanup EXIT
  trap 'exit 1' INT TERM

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ui_work/display" 2>"$QEL_UI_OUT/xvfb.log" &
  xvfb_pid=$!
  local tries=0
  while [ ! -s "$ui_work/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || die "Xvfb did not start"
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$ui_work/display")"

  export WINEPREFIX="$ui_work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A copy of the prefix the build made once (QEL_UI_PREFIX_TEMPLATE) is a
  # fresh prefix all the same, and much quicker to have than a wineboot.
  if [ -n "${QEL_UI_PREFIX_TEMPLATE:-}" ] && [ -d "$QEL_UI_PREFIX_TEMPLATE/drive_c" ]; then
    log "display $DISPLAY, prefix $WINEPREFIX: a copy of $QEL_UI_PREFIX_TEMPLATE"
    cp -a "$QEL_UI_PREFIX_TEMPLATE" "$WINEPREFIX" || die "could not copy the prefix template"
  else
    log "display $DISPLAY, prefix $WINEPREFIX: wineboot"
  fi
  # Making a prefix now and then fails on a busy host ("could not load
  # kernel32.dll"); a second try on a fresh prefix takes.
  if [ -d "$WINEPREFIX/drive_c" ]; then
    :
  elif ! wineboot -i >"$QEL_UI_OUT/wineboot.log" 2>&1; then
    log "wineboot failed; once more on a fresh prefix"
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    wineboot -i >>"$QEL_UI_OUT/wineboot.log" 2>&1 || die "wineboot failed"
  fi
  local user_dir
  user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
  [ -n "$user_dir" ] || die "the prefix has no user folder"
  settings_dir="$user_dir/AppData/Roaming/QEL 486 Emulator"
  settings_file="$settings_dir/settings.cfg"
  mkdir -p "$settings_dir"
}

# The Windows path of a host file: Wine's drive Z: is the host's root.
windows_path() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

# A settings file that names the FreeDOS floppy as A:, written as a user's
# earlier run would have left it. A: is read-only: the shared image must
# never change, and the tests run as root, whom file modes do not stop. A
# test that did not ask for the guest image never boots A:, and the
# settings name a blank 1.44 MB floppy made for it instead. settings_floppy_a
# holds the image named.
write_settings() {
  settings_floppy_a=$QEL_GUEST_IMAGE
  if [ -z "$settings_floppy_a" ]; then
    settings_floppy_a="$ui_work/blank-a.img"
    truncate -s 1474560 "$settings_floppy_a" || die "cannot make the blank floppy"
  fi
  printf '%s\r\n' "# written by the UI test" "version=1" "ram_mb=16" "video_adapter=vga" "floppy_read_only=1" \
    "last_boot_source=floppy" "floppy_a=$(windows_path "$settings_floppy_a")" "$@" >"$settings_file"
}

# The driver ends with 0, or 1 for what it did not find; any other status is
# Wine's own failure to run it, and the driver runs once more.
drv() {
  local status=0
  wine "$QEL_UI_DRIVER" "$@" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "qel-ui-driver $1 ended with status $status under Wine; once more" >&2
    status=0
    wine "$QEL_UI_DRIVER" "$@" || status=$?
  fi
  return "$status"
}

ui_start() {
  log "starting qel486.exe"
  (cd "$ui_work" && exec wine "$QEL486" >"$QEL_UI_OUT/app.log" 2>&1) &
  app_pid=$!
  drv find "$MAIN_CLASS" 60000 || die "the main window did not open"
}

# Waits for the program to end and gives its exit status.
ui_wait_exit() {
  local timeout=$1 waited=0
  while kill -0 "$app_pid" 2>/dev/null; do
    waited=$((waited + 1))
    [ "$waited" -le $((timeout * 10)) ] || return 124
    sleep 0.1
  done
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  return "$status"
}

# The state of menu item ID: "grey checked", each 0 or 1.
menu_state() {
  drv menu "$MAIN_CLASS" | tr -d '\r' | awk -F'|' -v id="$1" '$2 == id { print $4, $5; exit }'
}

# Polls until menu item ID has the state "grey checked", or the time-out
# (seconds) passes.
wait_menu_state() {
  local id=$1 want=$2 end=$((SECONDS + $3)) got
  while true; do
    got=$(menu_state "$id")
    [ "$got" = "$want" ] && return 0
    if [ "$SECONDS" -ge "$end" ]; then
      echo "menu item $id: '$got', want '$want'"
      return 1
    fi
    sleep 0.5
  done
}

# Polls control ID of the top-level window of class CLASS until its text
# matches the extended regular expression, or the time-out (seconds)
# passes; prints the text. Each poll starts the driver under Wine, which on
# a loaded host can take seconds, so no wait is shorter than 30 seconds: a
# wait that succeeds ends at once all the same.
wait_control_text() {
  local class=$1 id=$2 pattern=$3 limit=$4 text
  [ "$limit" -ge 30 ] || limit=30
  local end=$((SECONDS + limit))
  while true; do
    text=$(drv text "$class" "$id" | tr -d '\r')
    if [[ "$text" =~ $pattern ]]; then
      echo "$text"
      return 0
    fi
    if [ "$SECONDS" -ge "$end" ]; then
      echo "control $id: '$text' does not match '$pattern'" >&2
      return 1
    fi
    sleep 0.3
  done
}

# Waits until the file at $1 exists and its size holds still: a save runs
# after its dialog has closed, so its size grows for a while.
wait_file_complete() {
  local size=-1 now
  for _ in $(seq 60); do
    now=$(stat -c %s "$1" 2>/dev/null || echo -1)
    [ "$now" -gt 0 ] && [ "$now" = "$size" ] && return 0
    size=$now
    sleep 0.5
  done
  return 1
}

# A screenshot of the whole X screen.
shot() {
  import -display "$DISPLAY" -window root "$1"
}

# Checks that the status text is drawn whole, with nothing of the guest's
# screen or its bezel left in it; WHAT names the moment in the message. A
# resize is painted a moment after it, so the check polls for a few seconds:
# a stale strip stays until its text changes.
check_status_strip() {
  local what=$1 rect end=$((SECONDS + 3))
  while true; do
    rect=$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r') || { fail "$what: no status text control"; return; }
    shot "$ui_work/strip.ppm" || { fail "$what: no screenshot"; return; }
    # shellcheck disable=SC2086
    python3 "$(dirname "${BASH_SOURCE[0]}")/status_strip.py" "$ui_work/strip.ppm" $rect >"$ui_work/strip.txt" && return 0
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.3
  done
  cat "$ui_work/strip.txt"
  shot "$QEL_UI_OUT/strip-${what//[^A-Za-z0-9]/-}.png"
  fail "$what: the status text is not drawn whole"
}

# The screen child's rectangle on the X screen: x y w h.
screen_rect() {
  drv client-rect "$SCREEN_CLASS" "$MAIN_CLASS"
}

# Gives the top-level window titled TITLE (a regular expression) the X
# keyboard focus, for real keys and clicks. Wine gives top-level windows X
# windows; child windows are drawn into them.
focus_xwindow() {
  local xwindow
  xwindow=$(xdotool search --name "$1" | head -n1)
  [ -n "$xwindow" ] || die "no X window titled $1"
  xdotool windowfocus --sync "$xwindow" || fail "xdotool windowfocus failed"
}

focus_main() { focus_xwindow '^QEL 486 Emulator$'; }

# A real click: button down, a short wait, button up. (mousemove --sync
# would wait for a move that never comes when the pointer is already there.)
click_at() {
  xdotool mousemove "$1" "$2" sleep 0.2
  xdotool mousedown 1
  sleep 0.15
  xdotool mouseup 1
}

# Gives the guest screen the keyboard as a user does: the main window the X
# focus, then a real click in the middle of the screen child.
focus_screen() {
  local x y w h
  focus_main
  read -r x y w h <<<"$(screen_rect | tr -d '\r')"
  click_at $((x + w / 2)) $((y + h / 2))
  sleep 0.3
}

# Presses real keys (xdotool's names) one after another, with PAUSE seconds
# between them.
press_keys() {
  local pause=$1 key
  shift
  for key in "$@"; do
    xdotool key --delay 80 "$key"
    sleep "$pause"
  done
}

# A frame the headless runner draws for the same guest, as a reference.
reference_frame() {
  local out=$1
  shift
  [ -n "$QEL_GUEST_IMAGE" ] || die "a reference frame needs the guest image: the test must call ui_guest_image"
  wine "$QEL_HEADLESS_EXE" --floppy "$(windows_path "$QEL_GUEST_IMAGE")" --frame "$(windows_path "$(dirname "$out")")\\$(basename "$out")" \
    --screen - "$@"
  [ -s "$out" ]
}

# The headless runner's frame of FreeDOS at its prompt
# ($QEL_UI_OUT/reference-prompt.png, its screen as text beside it in
# reference-prompt.txt); further options go to the runner. The text's last
# line must be the prompt: a window and a runner stopped on the same wrong
# screen would match each other all the same.
reference_prompt() {
  log "reference frame of the prompt from the headless runner"
  reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 4 "$@" >"$QEL_UI_OUT/reference-prompt.txt" ||
    die "the reference run drew no frame"
  tr -d '\r' <"$QEL_UI_OUT/reference-prompt.txt" | awk 'NF { last = $0 } END { exit !(last ~ /^A:\\>[ \t]*$/) }' ||
    die "the reference run did not stop at FreeDOS's prompt (A:\\>); its screen is in $QEL_UI_OUT/reference-prompt.txt"
}

# The headless runner's frames of FreeDOS at its prompt (reference_prompt)
# and after "ver" typed there ($QEL_UI_OUT/reference-ver.png).
reference_prompt_and_ver() {
  reference_prompt
  log "reference frame of ver from the headless runner"
  reference_frame "$QEL_UI_OUT/reference-ver.png" --seconds 4 --after 'A:\>' --keys 'ver\n' \
    >"$QEL_UI_OUT/reference-ver.txt" || die "the reference run of ver drew no frame"
  grep -q 'FreeCom version' "$QEL_UI_OUT/reference-ver.txt" || die "the reference run did not show ver's output"
}

# FreeDOS at its prompt answers: "ver" typed on the real keyboard into the
# guest screen shows what it shows in the reference frame
# (reference_prompt_and_ver). NAME names the screenshots.
guest_answers_ver() {
  focus_screen
  press_keys 0.1 v e r Return
  wait_screen_matches "$QEL_UI_OUT/reference-ver.png" 30 "$1"
}

# Sends command ID to the main window and checks the message box captioned
# CAPTION that answers it: its text holds each TEXT (fixed strings). The box
# is closed by its OK and gone on return.
command_box() {
  local id=$1 caption=$2 box text
  shift 2
  drv post "$MAIN_CLASS" "$id"
  box=$(drv wait-dialog "$caption" 30000 | tr -d '\r') || die "no \"$caption\" box came for command $id"
  echo "$box"
  for text in "$@"; do
    grep -qF -- "$text" <<<"$box" || fail "the \"$caption\" box for $id does not say \"$text\""
  done
  drv dismiss "$caption" 5000 >/dev/null || die "the \"$caption\" box did not close"
  for _ in $(seq 50); do
    drv dialogs | grep -qF "$caption" || return 0
    sleep 0.2
  done
  die "the \"$caption\" box stayed"
}

# Polls the screen child until its cell colour layout matches the reference
# frame, or the time-out (seconds) passes. A reference that shows no text
# is refused at once.
wait_screen_matches() {
  local reference=$1 timeout=$2 name=$3 end=$((SECONDS + $2)) rect status
  while true; do
    rect=$(screen_rect | tr -d '\r') || return 1
    shot "$ui_work/screen.ppm" || return 1
    status=0
    # shellcheck disable=SC2086
    python3 "$(dirname "${BASH_SOURCE[0]}")/cells.py" compare "$ui_work/screen.ppm" $rect "$reference" \
      >"$QEL_UI_OUT/$name-compare.txt" || status=$?
    if [ "$status" -eq 0 ]; then
      cat "$QEL_UI_OUT/$name-compare.txt"
      shot "$QEL_UI_OUT/$name.png"
      return 0
    fi
    if [ "$status" -eq 3 ] || [ "$SECONDS" -ge "$end" ]; then
      cat "$QEL_UI_OUT/$name-compare.txt"
      shot "$QEL_UI_OUT/$name.png"
      return 1
    fi
    sleep 1
  done
}

# ---- the live debugger ----
DBG=QEL486Stavik42LiveDebugger

# Polls control ID of the debugger until its text matches, or the time-out
# passes; prints the text.
wait_dbg_text() { wait_control_text "$DBG" "$@"; }

# Loads the debugger's HEX page at 00090000 and writes its first byte anew
# (5Ah, or A5h where 5Ah stood) with Apply HEX: hex_old and hex_new hold the
# byte before and after.
write_first_hex_byte() {
  local hex
  drv set-text "$DBG" 2140 "00090000"
  drv post "$DBG" 2142
  wait_dbg_text 2150 '^00090000' 10 >/dev/null || fail "Refresh did not load the page at 00090000"
  hex=$(drv text "$DBG" 2143 | tr -d '\r')
  hex_old=${hex:0:2}
  hex_new=5A
  [ "$hex_old" = 5A ] && hex_new=A5
  drv set-text "$DBG" 2143 "$hex_new${hex:2}"
  drv post "$DBG" 2148
  wait_dbg_text 2143 "^$hex_new " 10 >/dev/null || fail "Apply HEX did not write $hex_new"
}

# Boots the guest the settings name from the main window's Boot button.
boot_guest() {
  drv post "$MAIN_CLASS" 1005
  drv wait-enabled "$MAIN_CLASS" 1006 30000 >/dev/null || die "the Pause button was not enabled by the boot"
}

# Opens the debugger from the main window's DEBUG button.
open_debugger() {
  drv post "$MAIN_CLASS" 1019
  drv find "$DBG" 30000 >/dev/null || die "the debugger window did not open"
}

focus_debugger() { focus_xwindow '^QEL 486 Live Debugger / Trainer$'; }

# ---- the guest's screen as text ----

# Prints the guest's screen as text: File > Save State writes the machine
# into the test's folder as NAME.q486state, and the headless runner loads
# that state and prints its screen (also kept as NAME.txt). The state names
# the window's disk images; the runner only reads them.
guest_screen() {
  local name=$1 state="$ui_work/$1.q486state"
  drv post "$MAIN_CLASS" 1007
  drv file-dialog "Save QEL 486 session state" "$(windows_path "$state")" 20000 >/dev/null || return 1
  wait_file_complete "$state" || return 1
  wine "$QEL_HEADLESS_EXE" --load-state "$(windows_path "$state")" --seconds 0.1 --screen - 2>/dev/null |
    tr -d '\r' >"$QEL_UI_OUT/$name.txt"
  cat "$QEL_UI_OUT/$name.txt"
}

# Polls the guest's screen (guest_screen, as NAME-1, NAME-2, ...) until a
# line matches the extended regular expression, or the time-out (seconds)
# passes.
wait_guest_text() {
  local name=$1 pattern=$2 end=$((SECONDS + $3)) try=0
  while true; do
    try=$((try + 1))
    guest_screen "$name-$try" | grep -Eq "$pattern" && return 0
    if [ "$SECONDS" -ge "$end" ]; then
      echo "the guest's screen never showed '$pattern' (last in $QEL_UI_OUT/$name-$try.txt)"
      return 1
    fi
    sleep 1
  done
}

# Types a DOS command line on the real keyboard into the guest screen,
# Enter included; the characters are those of a US keyboard.
type_guest_line() {
  local text=$1 i c keys=()
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case "$c" in
      ' ') keys+=(space) ;;
      '>') keys+=(shift+period) ;;
      ':') keys+=(shift+semicolon) ;;
      '\') keys+=(backslash) ;;
      '.') keys+=(period) ;;
      *) keys+=("$c") ;;
    esac
  done
  xdotool key --delay 80 "${keys[@]}" Return
}

# A disk mounted with "Open as read-only" ticked, as a user mounts it: the
# mount command CMD opens the dialog titled TITLE, the box is ticked and
# IMAGE chosen. DOS, booted from the floppy (the reference prompt frame at
# $QEL_UI_OUT/reference-prompt.png), then fails to write to DRIVE (a letter)
# with the write-protect error; the settings file keeps KEY (floppy_a,
# hdd_c, ...) and KEY_read_only; after a restart the disk comes back
# read-only; and IMAGE keeps every byte throughout. EJECT is the drive's
# eject item, enabled once the disk is in.
read_only_mount_round() {
  local cmd=$1 title=$2 eject=$3 key=$4 drive=$5 image=$6
  local image_sum ticked lower
  image_sum=$(md5sum <"$image")
  lower=$(tr 'A-Z' 'a-z' <<<"$drive")

  # Boots A:, writes to DRIVE from DOS and waits for DOS's write-protect
  # error.
  write_is_refused() {
    local run=$1
    drv post "$MAIN_CLASS" 1005
    wait_screen_matches "$QEL_UI_OUT/reference-prompt.png" 60 "prompt-$run" || die "FreeDOS did not reach its prompt"
    focus_screen
    type_guest_line "echo hello > $lower:\\wp.txt"
    wait_guest_text "write-$run" "Error writing to drive $drive: .*write-protection violation" 60 ||
      fail "DOS's write to $drive: was not refused as write-protected ($run)"
  }

  ui_start
  log "$title with Open as read-only ticked"
  drv post "$MAIN_CLASS" "$cmd"
  ticked=$(drv dialog-check "$title" 1040 1 30000 | tr -d '\r') || die "the open dialog has no Open as read-only box"
  [ "$ticked" = 1 ] || die "the Open as read-only box did not take the tick"
  drv choose-file "$title" "$(windows_path "$image")" 30000 || die "the open dialog did not take the image"
  wait_menu_state "$eject" "0 0" 20 || fail "the eject item stays greyed after the mount"
  [ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came after the mount: $(drv dialogs)"
  tr -d '\r' <"$settings_file" | grep -qx "${key}_read_only=1" || fail "the settings file does not keep the choice"
  sleep 0.5
  shot "$QEL_UI_OUT/mounted.png"  # the drive lamp's label marks the disk RO

  write_is_refused first
  drv post "$MAIN_CLASS" 1013
  ui_wait_exit 60 || fail "the program did not end"
  cp "$settings_file" "$QEL_UI_OUT/settings.cfg"
  tr -d '\r' <"$settings_file" | grep -qx "$key=$(windows_path "$image" | sed 's/\\/\\\\/g')" ||
    fail "the settings file does not name the image as $key"
  tr -d '\r' <"$settings_file" | grep -qx "${key}_read_only=1" || fail "the choice was not saved at the end"
  [ "$(md5sum <"$image")" = "$image_sum" ] || fail "the image changed under the read-only mount"

  log "a restart mounts the saved $drive: read-only again"
  ui_start
  [ -z "$(drv dialogs | tr -d '\r')" ] || fail "a box came at start-up: $(drv dialogs)"
  write_is_refused restart
  drv post "$MAIN_CLASS" 1013
  ui_wait_exit 60 || fail "the program did not end after the restart"
  [ "$(md5sum <"$image")" = "$image_sum" ] || fail "the image changed after the restart"
}
