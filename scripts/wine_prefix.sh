# Making a Wine prefix for the tests. Sourced, not run.

# Makes the Wine prefix WINEPREFIX names with wineboot and waits for Wine to
# finish writing it. Making a prefix now and then fails on a busy host
# ("could not load kernel32.dll"); a second try on a fresh prefix takes. A
# second failure returns non-zero with wineboot's own words on stderr, so the
# caller stops with the reason rather than running every test into it.
qel_make_wine_prefix() {
  local output attempt
  # Wine makes the prefix's own folder, not the folders above it.
  mkdir -p -- "$(dirname "$WINEPREFIX")"
  for attempt in 1 2; do
    if output=$(WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i 2>&1); then
      wineserver -w
      return 0
    fi
    wineserver -k >/dev/null 2>&1 || true
    rm -rf -- "$WINEPREFIX"
  done
  echo "$output" >&2
  echo "wineboot could not make the Wine prefix $WINEPREFIX" >&2
  return 1
}
