#!/usr/bin/env bash
# Makes the Wine prefix every window test starts from a copy of: making one
# takes Wine a quarter of a minute, copying it a fraction of a second.
#   make_prefix.sh FOLDER
set -euo pipefail
template=$1
rm -rf "$template" "$template.partial"
export WINEPREFIX="$template.partial" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Making a prefix now and then fails on a busy host ("could not load
# kernel32.dll"); a second try on a fresh prefix takes.
if ! wineboot -i; then
  echo "wineboot failed; once more on a fresh prefix"
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  wineboot -i
fi
wineserver -w
mv "$WINEPREFIX" "$template"
