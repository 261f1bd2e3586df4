#!/usr/bin/env bash
# The debugger's fixed-width columns hold their whole text in the fonts the
# window gets under Wine: the HEX page's address, HEX and ASCII columns, the
# address fields of the listing, the HEX editor and the byte writer, and
# the branch target field draw every character inside their text area, and
# the listing shows every row whole, its instruction column too, and
# scrolls far enough to show its longest row. On every page
# the labels, buttons and check boxes have room for their texts (the pages'
# captions and statuses wrapped at their width) and no control lies on
# another; the Live Analysis page's list, filled with FreeDOS's processes,
# takes the HEX band's place, shows ten rows and more, and has columns as
# wide as their widest rows. Checked at the size the window opens with,
# inside the screen, and at its smallest size, where a 13-byte instruction
# with the longest operands shows whole beside its first bytes and "...".
source "$(dirname "$0")/lib.sh"
ui_guest_image
ui_begin
write_settings
ui_start

boot_guest
wait_dos_prompt booted || die "FreeDOS did not reach its prompt"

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
  # Every row, up to its instruction's end, fits the listing's width.
  local shown width
  read -r shown width <<<"$(drv list-page "$DBG" 2113 | tr -d '\r')"
  longest=$(sed 's/  ; .*//' <<<"$rows" | awk '{ if (length($0) > m) m = length($0) } END { print m + 0 }')
  echo "  the listing: $shown rows of $width pixels shown, its widest instruction ends at character $longest"
  [ "$width" -ge $((longest * (past - first) / 8)) ] || fail "the listing cuts its instruction column"
}

TABS=2170
LIVE_LIST=2324

# The "visible" flag of control ID in the debugger's child list.
visible() {
  drv children "$DBG" | tr -d '\r' | awk -F'|' -v id="$1" '$2 == id { print $4; exit }'
}

# Prints the "visible" flag of control ID and succeeds when it is set.
is_shown() {
  local flag
  flag=$(visible "$1")
  echo "$flag"
  [ "$flag" = 1 ]
}

# Shows tab page INDEX with a real click on its tab; SHOWN is a control of
# the page.
show_page() {
  local index=$1 shown=$2 x y w h
  read -r x y w h <<<"$(drv tab-rect "$DBG" "$TABS" "$index" | tr -d '\r')"
  [ -n "${h:-}" ] || die "the debugger has no tab $index"
  focus_debugger
  click_at $((x + w / 2)) $((y + h / 2))
  ui_wait 60 "control $shown of tab $index shown" is_shown "$shown" >/dev/null ||
    fail "the click on tab $index did not show its page"
}

# Every page's texts fit their controls and no control lies on another; the
# tab control stands behind its pages. The Live Analysis page is checked
# once its list shows FreeDOS's processes and its status counts them.
check_pages() {
  local size=$1 page shown columns
  for page in 0:2134 1:2183 2:2303 4:2334 3:$LIVE_LIST; do
    show_page "${page%%:*}" "${page#*:}"
    if [ "${page%%:*}" = 3 ]; then
      wait_control_text "$DBG" 2335 'process/task identities' 15 >/dev/null ||
        fail "the Live Analysis page did not refresh itself"
      drv rows "$DBG" "$LIVE_LIST" | tr -d '\r' | grep -q 'COMMAND' || fail "the live list does not show COMMAND"
    fi
    drv text-fit "$DBG" | tr -d '\r' >"$QEL_UI_OUT/text-fit-$size-${page%%:*}.txt"
    python3 "$(dirname "$0")/text_fit.py" "page ${page%%:*} at the $size size" "$TABS" \
      <"$QEL_UI_OUT/text-fit-$size-${page%%:*}.txt" || fail "page ${page%%:*} cuts or covers a text at the $size size"
  done
  # The Live Analysis page is still shown: its list in the HEX band's place
  # shows ten rows and more, each column at least as wide as its widest row,
  # with the list's margins round the text.
  local shown
  read -r shown _ <<<"$(drv list-page "$DBG" "$LIVE_LIST" | tr -d '\r')"
  echo "  the live list shows $shown rows"
  [ "${shown:-0}" -ge 10 ] || fail "the live list shows $shown rows at the $size size"
  [ "$(visible 2148)" = 0 ] || fail "the HEX band stays shown under the live list"
  columns=$(drv column-fit "$DBG" "$LIVE_LIST" | tr -d '\r')
  echo "  the live list's columns (column, width, widest text): $columns"
  [ -n "$columns" ] || fail "the live list has no columns to measure"
  while read -r column width widest; do
    [ "$widest" -gt 0 ] || fail "column $column of the live list holds no text"
    [ "$width" -ge $((widest + 12)) ] || fail "column $column of the live list is $width wide for a row of $widest"
  done <<<"$columns"
  shot "$QEL_UI_OUT/live-$size.png"
}

log "the HEX page at 000101D0"
drv set-text "$DBG" 2140 "000101D0"
drv post "$DBG" 2142
wait_dbg_text 2150 '^000101D0' 10 >/dev/null || die "Refresh did not load the page at 000101D0"
drv set-text "$DBG" 2144 "000101D0"
drv set-text "$DBG" 2117 "000101D0"

log "at the size the window opens with"
read -r wx wy ww wh <<<"$(drv window-rect "$DBG" | tr -d '\r')"
read -r ax ay aw ah <<<"$(drv work-area "$DBG" | tr -d '\r')"
echo "  the window: $wx,$wy ${ww}x$wh in the work area $ax,$ay ${aw}x$ah"
if [ "$wx" -lt "$ax" ] || [ "$wy" -lt "$ay" ] ||
  [ $((wx + ww)) -gt $((ax + aw)) ] || [ $((wy + wh)) -gt $((ay + ah)) ]; then
  fail "the debugger opens larger than the screen's work area"
fi
check_columns
shot "$QEL_UI_OUT/opened.png"
check_pages opened

log "at the smallest size"
# Asked for 1120 x 820, the window keeps the least size its listing and
# pages need; the X window is then given that size too.
resize_debugger() {
  xdotool search --name '^QEL 486 Live Debugger / Trainer$' windowsize --sync "$1" "$2" 2>/dev/null ||
    xdotool search --name '^QEL 486 Live Debugger / Trainer$' windowsize "$1" "$2"
  sleep 2
}
resize_debugger 1120 820
read -r _ _ ww wh <<<"$(drv window-rect "$DBG" | tr -d '\r')"
echo "  the least size: ${ww}x$wh"
[ "$ww" -le "$aw" ] || fail "the debugger's least width $ww is wider than the work area"
resize_debugger "$ww" "$wh"
check_columns
shot "$QEL_UI_OUT/smallest.png"
check_pages smallest

# A 13-byte instruction with the longest operands at 00090000: at the least
# size the row shows the whole instruction and the first bytes and "...",
# and every row of the listing still fits.
log "a long instruction at 00090000 at the smallest size"
show_page 0 2134
drv set-text "$DBG" 2144 "00090000"
drv set-text "$DBG" 2145 "66 67 C7 84 88 78 56 34 12 EF BE AD DE F0"
drv post "$DBG" 2146
drv set-text "$DBG" 2110 "00090000"
drv post "$DBG" 2111
# Prints the listing's first row and succeeds when it shows the bytes.
long_row() {
  local row
  row=$(drv list "$DBG" 2113 | tr -d '\r' | head -n1)
  echo "$row"
  [[ "$row" == *" 00090000  66 67 "* ]]
}
row=$(ui_wait 60 "the listing's first row" long_row)
echo "  the row: '$row'"
[[ "$row" == *" 00090000  66 67 "* ]] || fail "the listing does not start with the written bytes"
[[ "$row" == *"...  MOV [EAX+ECX*4+12345678], DEADBEEFh" ]] ||
  fail "the row does not show the shortened bytes and the whole instruction"
check_columns
shot "$QEL_UI_OUT/long-instruction.png"

ui_end
