#!/usr/bin/env bash
# The window opens with its title, its menu bar, the twelve buttons in order
# with their command ids, and the screen child; before a boot Pause is
# disabled as button and greyed as menu item, and the eject items follow the
# media the settings name. Every item of every menu has a keyboard letter,
# distinct within its menu. Dragged down to 300x200 the window keeps a least size at which
# its panel is whole: the status strip under the buttons, inside the window.
source "$(dirname "$0")/lib.sh"
ui_begin
write_settings
ui_start

drv find "$MAIN_CLASS" 1000 | grep -q "QEL 486 Emulator" || fail "the main window's title is not \"QEL 486 Emulator\""
drv has-menu "$MAIN_CLASS" || fail "the main window has no menu bar"

children=$(drv children "$MAIN_CLASS" | tr -d '\r')
echo "$children" >"$QEL_UI_OUT/children.txt"
buttons=$(grep '^Button|' <<<"$children" | cut -d'|' -f2,3 | tr '\n' ';')
expected='1001|Floppy A:;1002|HDD C:;1011|HDD D:;1003|Folder D:;1012|CD-ROM E:;1004|Boot HDD;1005|Boot Floppy;1006|Pause;1007|Save State;1008|Load State;1009|Reset;1019|DEBUG;'
[ "$buttons" = "$expected" ] || fail "buttons: got '$buttons', want '$expected'"
grep -q "^$SCREEN_CLASS|[0-9-]*||1|" <<<"$children" || fail "no visible screen child"
grep -q '^Button|1006|Pause|1|0$' <<<"$children" || fail "the Pause button is not disabled before a boot"

menu=$(drv menu "$MAIN_CLASS" | tr -d '\r')
echo "$menu" >"$QEL_UI_OUT/menu.txt"
popups=$(awk -F'|' '$1 == 0 { printf "%s;", $3 }' <<<"$menu")
[ "$popups" = "&File;&Machine;&Options;&Help;" ] || fail "menu bar: got '$popups'"
machine=$(awk -F'|' '$1 == 0 { popup = $3 } $1 == 1 && popup == "&Machine" { printf "%s|%s;", $2, $3 }' <<<"$menu")
[ "$machine" = "1004|Boot &HDD;1005|Boot &Floppy;1006|&Pause;1009|&Reset;1019|&DEBUG - Live Debugger...;" ] \
  || fail "Machine menu: got '$machine'"
grep -q '^1|1018|&About QEL 486 Emulator|0|0$' <<<"$menu" || fail "no Help > About item"
grep -q '^1|1013|E&xit|0|0$' <<<"$menu" || fail "no File > Exit item"
[ "$(menu_state 1006)" = "1 0" ] || fail "Pause is not greyed before a boot"
[ "$(menu_state 1014)" = "0 0" ] || fail "Eject Floppy A: is greyed though the settings name an A: image"
[ "$(menu_state 1015)" = "1 0" ] || fail "Eject HDD C: is not greyed without a C: image"
[ "$(awk -F'|' '$1 == 2 && $2 >= 1100 && $2 <= 1119' <<<"$menu" | wc -l)" -eq 20 ] || fail "not 20 blank floppy formats"
[ "$(awk -F'|' '$1 == 2 && $2 >= 1150 && $2 <= 1159' <<<"$menu" | wc -l)" -eq 10 ] || fail "not 10 blank disk sizes"

# Items at depth d belong to the last popup above them at depth d - 1.
shared=$(python3 -c '
import sys
path, seen = {}, {}
for line in sys.stdin:
    fields = line.rstrip("\n").split("|")
    if len(fields) < 3 or not fields[0].isdigit():
        continue
    depth, text = int(fields[0]), fields[2]
    path[depth] = text
    parent = path.get(depth - 1, "") if depth else "the menu bar"
    plain = text.replace("&&", "")
    at = plain.find("&")
    if at < 0 or at + 1 >= len(plain) or plain.count("&") != 1:
        print("%s: \"%s\" does not mark one letter" % (parent, text))
        continue
    key = (depth, parent, plain[at + 1].lower())
    if key in seen:
        print("%s: \"%s\" and \"%s\"" % (parent, seen[key], text))
    seen[key] = text
' <<<"$menu")
[ -z "$shared" ] || fail "items share a keyboard letter, or have none: $shared"

rect=$(screen_rect | tr -d '\r')
read -r _ _ w h <<<"$rect"
[ "${w:-0}" -ge 64 ] && [ "${h:-0}" -ge 48 ] || fail "the screen child is $rect"
shot "$QEL_UI_OUT/window.png"

log "the window dragged down to 300x200"
read -r x y w h <<<"$(drv resize "$MAIN_CLASS" 300 200 | tr -d '\r')"
log "the window is ${w}x$h"
[ "${w:-0}" -gt 300 ] && [ "${h:-0}" -gt 200 ] || fail "the window took 300x200: ${w}x$h"
read -r _ by _ bh <<<"$(drv control-rect "$MAIN_CLASS" 1019 | tr -d '\r')"
read -r sx sy sw sh <<<"$(drv control-rect "$MAIN_CLASS" 1030 | tr -d '\r')"
[ "$sy" -ge $((by + bh)) ] || fail "the status strip ($sx,$sy) lies on the buttons (the last ends at $((by + bh)))"
[ $((sy + sh)) -le $((y + h)) ] && [ $((sx + sw)) -le $((x + w)) ] || fail "the status strip is not inside the window"
check_status_strip "the least size"
shot "$QEL_UI_OUT/least-size.png"

ui_end
