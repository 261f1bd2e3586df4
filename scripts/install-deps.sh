#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, skipping what
# is already there. Xvfb, xdotool, ImageMagick and Python run the window tests.
#
# It installs as root, or through sudo; without either it names the missing
# packages and the command that installs them, and fails. The package query
# (dpkg-query), id, sudo and apt-get are found through PATH.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev nasm
          g++-mingw-w64-x86-64 wine wine64 qemu-utils mtools dosfstools xvfb genisoimage
          xdotool imagemagick x11-utils python3 ccache)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || true
  [[ $status == *"install ok installed"* ]] || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: this is not a Debian system (no dpkg-query or apt-get);" \
    "install these packages, or what they hold, by hand: ${missing[*]}" >&2
  exit 1
fi
# sudo clears the environment, so the front end's setting goes through env.
export DEBIAN_FRONTEND=noninteractive
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "Install them as root (there is no sudo here), then run this again:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
