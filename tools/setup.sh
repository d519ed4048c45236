#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build and test the runner: the mingw-w64 i686
# cross compiler, CMake, Wine with its 32-bit part, Xvfb, GoogleTest's sources and ImageMagick
# (screenshots of the runner's popups under Xvfb).
# Idempotent and quick when everything is already present.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# wine64 and the x86_64 compiler serve hosts whose kernel cannot run 32-bit code (see tests/winebed.sh).
for p in g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-i686-dev mingw-w64-x86-64-dev cmake make \
         wine wine32:i386 wine64 xvfb googletest xauth imagemagick; do
  pkg_ok "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
elif [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -i i386 || true)" ]; then
  $SUDO apt-get update -qq
fi
if ! $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
fi
