#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, skipping what
# is already there. Xvfb, xdotool, ImageMagick and Python run the window tests.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev googletest libbenchmark-dev nasm
          g++-mingw-w64-x86-64 wine wine64 qemu-utils mtools dosfstools xvfb genisoimage
          xdotool imagemagick x11-utils python3 ccache)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
