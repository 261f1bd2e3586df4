#!/usr/bin/env bash
# Makes the Wine prefix every window test starts from a copy of: making one
# takes Wine a quarter of a minute, copying it a fraction of a second.
#   make_prefix.sh FOLDER
set -euo pipefail
source "$(dirname "$0")/../../../scripts/wine_prefix.sh"
template=$1
rm -rf "$template" "$template.partial"
export WINEPREFIX="$template.partial" WINEDEBUG=-all
qel_make_wine_prefix
mv "$WINEPREFIX" "$template"
