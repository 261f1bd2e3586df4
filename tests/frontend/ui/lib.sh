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

# ---- waiting ----
# Every wait of the window tests goes through ui_wait. It waits by wall
# time, never by a count of tries: a probe that starts the driver under
# Wine takes a moment on a quiet host and seconds on a loaded one. No wait
# is shorter than ui_wait_floor seconds, long enough for a loaded two-core
# machine; a wait that succeeds ends at once all the same.
ui_wait_floor=60
# The driver's own waits (find, wait-dialog, file-dialog, ...) poll inside
# the driver and end with its status; they get the same floor, in the
# milliseconds the driver takes.
ui_wait_ms=$((ui_wait_floor * 1000))
# The pause between two probes; a caller whose probe is costly sets it
# for its own call (ui_wait_pause=1 ui_wait ...).
ui_wait_pause=0.3
# A probe that ends with this status asks a question that can never be
# answered yes (a reference frame that shows nothing), and the wait gives
# up at once.
ui_wait_refused=3

# The clock and the pause of ui_wait, replaced by the helper's own test.
ui_now() { echo "$SECONDS"; }
ui_nap() { sleep "$1"; }

# ui_wait LIMIT WHAT PROBE [ARG...]
# Runs PROBE with its arguments until it succeeds, or until LIMIT seconds
# (raised to ui_wait_floor) have passed. The probe prints what it read and
# succeeds when that is what the caller waits for; ui_wait_try numbers its
# runs from 1, for a probe that names files after them. The deadline is
# checked after each probe, so a probe that ends after it still counts, and
# one always runs at or after it. Prints the output of the last probe,
# whether the wait succeeds or not: a caller's message then names what was
# read last, and never a fresh read made after the wait gave up (the value
# may have come meanwhile, and the message would show the very text the
# wait missed). On a failure it also says on stderr
#   WHAT: gave up after N s; last read: '...'
ui_wait() {
  local limit=$1 what=$2 start now out status
  shift 2
  [ "$limit" -ge "$ui_wait_floor" ] 2>/dev/null || limit=$ui_wait_floor
  start=$(ui_now)
  ui_wait_try=0
  while true; do
    ui_wait_try=$((ui_wait_try + 1))
    status=0
    out=$("$@") || status=$?
    if [ "$status" -eq 0 ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    now=$(ui_now)
    if [ "$status" -eq "$ui_wait_refused" ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      echo "$what: refused at once; last read: '$out'" >&2
      return 1
    fi
    if [ $((now - start)) -ge "$limit" ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      echo "$what: gave up after $((now - start)) s; last read: '$out'" >&2
      return 1
    fi
    ui_nap "$ui_wait_pause"
  done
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
  ui_wait 60 "Xvfb's display number" test -s "$ui_work/display" || die "Xvfb did not start"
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
  drv find "$MAIN_CLASS" "$ui_wait_ms" || die "the main window did not open"
}

# Prints "ended" once process PID has ended, else "running".
process_ended() {
  if kill -0 "$1" 2>/dev/null; then
    echo running
    return 1
  fi
  echo ended
}

# Waits up to TIMEOUT seconds for the program to end and gives its exit
# status, or 124 if it still runs.
ui_wait_exit() {
  ui_wait "$1" "the end of qel486.exe" process_ended "$app_pid" >/dev/null || return 124
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  return "$status"
}

# The state of menu item ID: "grey checked", each 0 or 1.
menu_state() {
  drv menu "$MAIN_CLASS" | tr -d '\r' | awk -F'|' -v id="$1" '$2 == id { print $4, $5; exit }'
}

# Prints menu item ID's state and succeeds when it is WANT.
menu_state_is() {
  local got
  got=$(menu_state "$1")
  echo "$got"
  [ "$got" = "$2" ]
}

# Waits until menu item ID has the state "grey checked", or the time-out
# (seconds) passes; prints the state last read.
wait_menu_state() {
  ui_wait "$3" "menu item $1, want '$2'" menu_state_is "$1" "$2"
}

# Prints the text of control ID of the top-level window of class CLASS and
# succeeds when it matches the extended regular expression PATTERN.
control_text_matches() {
  local text
  text=$(drv text "$1" "$2" | tr -d '\r')
  echo "$text"
  [[ "$text" =~ $3 ]]
}

# Waits until control ID of the top-level window of class CLASS has a text
# that matches the extended regular expression, or the time-out (seconds)
# passes; prints the text last read.
wait_control_text() {
  ui_wait "$4" "control $2 of $1, matching '$3'" control_text_matches "$1" "$2" "$3"
}

# Prints the size of the file at $1 and succeeds when the file is there and
# its size holds still for half a second.
file_size_still() {
  local before after
  before=$(stat -c %s "$1" 2>/dev/null || echo -1)
  sleep 0.5
  after=$(stat -c %s "$1" 2>/dev/null || echo -1)
  echo "$after"
  [ "$after" -gt 0 ] && [ "$after" = "$before" ]
}

# Prints FILE without its carriage returns and succeeds when each LINE is
# one of its lines, whole.
file_has_lines() {
  local file=$1 text line
  text=$(tr -d '\r' <"$file" 2>/dev/null)
  echo "$text"
  shift
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$text" || return 1
  done
}

# Waits until the file at $1 exists and its size holds still: a save runs
# after its dialog has closed, so its size grows for a while.
wait_file_complete() {
  ui_wait 60 "the size of $1" file_size_still "$1" >/dev/null
}

# A screenshot of the whole X screen.
shot() {
  import -display "$DISPLAY" -window root "$1"
}

# Prints what status_strip.py finds in a new screenshot of the status
# text and succeeds when the text is drawn whole.
status_strip_whole() {
  local rect
  rect=$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r') || { echo "no status text control"; return 1; }
  shot "$ui_work/strip.ppm" || { echo "no screenshot"; return 1; }
  # shellcheck disable=SC2086
  python3 "$(dirname "${BASH_SOURCE[0]}")/status_strip.py" "$ui_work/strip.ppm" $rect
}

# Checks that the status text is drawn whole, with nothing of the guest's
# screen or its bezel left in it; WHAT names the moment in the message. A
# resize is painted a moment after it, so the check waits: a stale strip
# stays until its text changes. The picture kept on a failure is the one
# the last probe judged.
check_status_strip() {
  local what=$1
  ui_wait 60 "$what: the status strip" status_strip_whole >/dev/null && return 0
  convert "$ui_work/strip.ppm" "$QEL_UI_OUT/strip-${what//[^A-Za-z0-9]/-}.png" 2>/dev/null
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
#
# The reference runs stop one guest second after what they wait for, counted
# in the guest's time (--settle), not after a number of host seconds: on a
# loaded host the guest gets as far all the same, and the time limit is only
# there for a guest that never gets there.
reference_prompt() {
  log "reference frame of the prompt from the headless runner"
  reference_frame "$QEL_UI_OUT/reference-prompt.png" --seconds 300 --after 'A:\>' --settle 1000 "$@" \
    >"$QEL_UI_OUT/reference-prompt.txt" ||
    die "the reference run drew no frame"
  tr -d '\r' <"$QEL_UI_OUT/reference-prompt.txt" | awk 'NF { last = $0 } END { exit !(last ~ /^A:\\>[ \t]*$/) }' ||
    die "the reference run did not stop at FreeDOS's prompt (A:\\>); its screen is in $QEL_UI_OUT/reference-prompt.txt"
}

# The headless runner's frames of FreeDOS at its prompt (reference_prompt)
# and after "ver" typed there ($QEL_UI_OUT/reference-ver.png).
reference_prompt_and_ver() {
  reference_prompt
  log "reference frame of ver from the headless runner"
  reference_frame "$QEL_UI_OUT/reference-ver.png" --seconds 300 --after 'A:\>' --keys 'ver\n' --settle 1000 \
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
  box=$(drv wait-dialog "$caption" "$ui_wait_ms" | tr -d '\r') || die "no \"$caption\" box came for command $id"
  echo "$box"
  for text in "$@"; do
    grep -qF -- "$text" <<<"$box" || fail "the \"$caption\" box for $id does not say \"$text\""
  done
  drv dismiss "$caption" "$ui_wait_ms" >/dev/null || die "the \"$caption\" box did not close"
  ui_wait 60 "the \"$caption\" box to go" dialog_gone "$caption" >/dev/null || die "the \"$caption\" box stayed"
}

# Prints the open dialogs' rows that hold TEXT, or all of them when none
# does, and succeeds when one does.
dialog_with_text() {
  local dialogs
  dialogs=$(drv dialogs | tr -d '\r')
  grep -F -- "$1" <<<"$dialogs" || { echo "$dialogs"; return 1; }
}

# Prints the open dialogs and succeeds when none is captioned CAPTION.
dialog_gone() {
  local dialogs
  dialogs=$(drv dialogs | tr -d '\r')
  echo "$dialogs"
  ! grep -qF -- "$1" <<<"$dialogs"
}

# Prints how a new screenshot of the screen child compares with the
# reference frame (cells.py compare) and succeeds when its cell colour
# layout matches; the picture stays in $ui_work/screen.ppm. cells.py ends
# with ui_wait_refused for a reference that shows no text.
screen_matches() {
  local rect
  rect=$(screen_rect | tr -d '\r') || { echo "no screen child"; return 1; }
  shot "$ui_work/screen.ppm" || { echo "no screenshot"; return 1; }
  # shellcheck disable=SC2086
  python3 "$(dirname "${BASH_SOURCE[0]}")/cells.py" compare "$ui_work/screen.ppm" $rect "$1"
}

# Waits until the screen child's cell colour layout matches the reference
# frame, or the time-out (seconds) passes. A reference that shows no text
# is refused at once. The comparison and the picture of the last probe are
# kept as NAME-compare.txt and NAME.png.
wait_screen_matches() {
  local reference=$1 timeout=$2 name=$3 status=0
  ui_wait_pause=1 ui_wait "$timeout" "the screen against $(basename "$reference")" screen_matches "$reference" \
    >"$QEL_UI_OUT/$name-compare.txt" || status=$?
  cat "$QEL_UI_OUT/$name-compare.txt"
  convert "$ui_work/screen.ppm" "$QEL_UI_OUT/$name.png" 2>/dev/null
  return "$status"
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
  drv wait-enabled "$MAIN_CLASS" 1006 "$ui_wait_ms" >/dev/null || die "the Pause button was not enabled by the boot"
}

# Opens the debugger from the main window's DEBUG button.
open_debugger() {
  drv post "$MAIN_CLASS" 1019
  drv find "$DBG" "$ui_wait_ms" >/dev/null || die "the debugger window did not open"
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
  drv file-dialog "Save QEL 486 session state" "$(windows_path "$state")" "$ui_wait_ms" >/dev/null || return 1
  wait_file_complete "$state" || return 1
  wine "$QEL_HEADLESS_EXE" --load-state "$(windows_path "$state")" --seconds 0.1 --screen - 2>/dev/null |
    tr -d '\r' >"$QEL_UI_OUT/$name.txt"
  cat "$QEL_UI_OUT/$name.txt"
}

# Prints the guest's screen (guest_screen, as NAME-TRY) and succeeds when a
# line matches the extended regular expression PATTERN.
guest_text_shows() {
  local screen
  screen=$(guest_screen "$1-$ui_wait_try") || { echo "no screen from $1-$ui_wait_try"; return 1; }
  echo "$screen"
  grep -Eq -- "$2" <<<"$screen"
}

# Waits until a line of the guest's screen (guest_screen, as NAME-1,
# NAME-2, ...) matches the extended regular expression, or the time-out
# (seconds) passes.
wait_guest_text() {
  ui_wait_pause=1 ui_wait "$3" "the guest's screen, a line matching '$2'" guest_text_shows "$1" "$2" >/dev/null
}

# Waits until the booted FreeDOS shows its prompt (A:\>) and so waits in
# its shell for a key; the screens read are kept as NAME-1.txt, ...
wait_dos_prompt() {
  wait_guest_text "$1" '^A:\\>' 90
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
  ticked=$(drv dialog-check "$title" 1040 1 "$ui_wait_ms" | tr -d '\r') || die "the open dialog has no Open as read-only box"
  [ "$ticked" = 1 ] || die "the Open as read-only box did not take the tick"
  drv choose-file "$title" "$(windows_path "$image")" "$ui_wait_ms" || die "the open dialog did not take the image"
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
