#!/usr/bin/env bash
# The debugger's fixed-width columns hold their whole text in the fonts the
# window gets under Wine: the HEX page's address, HEX and ASCII columns, the
# address fields of the listing, the HEX editor and the byte writer, and
# the branch target field draw every character inside their text area, and
# the listing scrolls far enough to show its longest row. Checked at the
# size the window opens with and at its smallest size.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
ui_start

boot_guest
sleep 3

log "DEBUG, Pause"
open_debugger
drv post "$DBG" 2101
wait_dbg_text 2100 '^PAUSED' 20 >/dev/null || die "Pause did not stop the guest"

# ID NAME: fails unless the edit draws its first line from the left of its
# text area to no further than the right.
fits() {
  local span first past left right
  span=$(drv text-span "$DBG" "$1" | tr -d '\r') || {
    fail "$2: nothing to measure"
    return
  }
  read -r first past left right <<<"$span"
  echo "  $2: text $first..$past in $left..$right"
  if [ "$first" -lt "$left" ] || [ "$past" -gt "$right" ]; then
    fail "$2 cuts its text: drawn from $first to $past in $left..$right"
  fi
}

check_columns() {
  fits 2150 "the HEX page's address column"
  fits 2143 "the HEX column"
  fits 2147 "the ASCII column"
  fits 2140 "the HEX editor's address field"
  fits 2144 "the write address field"
  fits 2110 "the disassembly address field"
  fits 2117 "the branch target field"

  # The listing is drawn in the same font as the disassembly address
  # field, whose eight digits give the width of a character.
  local span first past rows longest extent
  span=$(drv text-span "$DBG" 2110 | tr -d '\r')
  read -r first past _ _ <<<"$span"
  rows=$(drv list "$DBG" 2113 | tr -d '\r')
  longest=$(awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }' <<<"$rows")
  extent=$(drv list-extent "$DBG" 2113 | tr -d '\r')
  echo "  the listing: longest row $longest characters of $(((past - first) / 8)) pixels, scroll extent $extent"
  [ "$longest" -gt 40 ] || fail "the listing has no rows to measure"
  [ "$extent" -ge $((longest * (past - first) / 8)) ] || fail "the listing cannot scroll to the end of its longest row"
}

log "the HEX page at 000101D0"
drv set-text "$DBG" 2140 "000101D0"
drv post "$DBG" 2142
wait_dbg_text 2150 '^000101D0' 10 >/dev/null || die "Refresh did not load the page at 000101D0"
drv set-text "$DBG" 2144 "000101D0"
drv set-text "$DBG" 2117 "000101D0"

log "at the size the window opens with"
check_columns
shot "$QEL_UI_OUT/opened.png"

log "at the smallest size"
xdotool search --name '^QEL 486 Live Debugger / Trainer$' windowsize --sync 1120 820 2>/dev/null ||
  xdotool search --name '^QEL 486 Live Debugger / Trainer$' windowsize 1120 820
sleep 2
check_columns
shot "$QEL_UI_OUT/smallest.png"

ui_end
