#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build and test the runner: the mingw-w64 i686
# cross compiler, CMake, Wine with its 32-bit part, Xvfb, GoogleTest's sources, the document
# readers the writer tests check their files with (LibreOffice Calc headless, poppler, qpdf),
# ImageMagick (screenshots of the runner's popups under Xvfb), xmllint and clang 14 with its sanitizer and
# libFuzzer runtimes for the host fuzz targets (tests/fuzz).
# Idempotent and quick when everything is already present.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# wine64 and the x86_64 compiler serve hosts whose kernel cannot run 32-bit code (see tests/winebed.sh).
# Database tests: Wine's odbc32 hands its calls to the host's unixODBC (libodbc2) and the SQLite
# ODBC driver (libsqliteodbc, both bitnesses of the Wine loader); sqlite3 is the benchmark's reference.
# Serial-port tests link a socat pty pair as a COM port of the test prefix.
# xmllint (libxml2-utils) validates the examples and the reference's example steps against docs/script.xsd.
for p in g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-i686-dev mingw-w64-x86-64-dev cmake make \
         wine wine32:i386 wine64 xvfb googletest xauth libreoffice-calc-nogui poppler-utils qpdf python3 python3-junitparser \
         libodbc2 libsqliteodbc libodbc2:i386 libsqliteodbc:i386 sqlite3 socat imagemagick \
         clang-14 libclang-rt-14-dev libxml2-utils; do
  pkg_ok "$p" || need+=("$p")
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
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
fi

# Where this kernel refuses 32-bit code, the i686 build runs through QEMU's user-mode emulator
# (tests/winebed.sh). Only QEMU 10 or newer is fast enough (7.2, Debian 12's own, is about a
# hundred times slower per process start); on Debian 12 it comes from bookworm-backports, pinned
# so that nothing else is taken from that suite.
qemu_major() {
  local v; v=$(qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
  echo "${v:-0}"
}
if ! /usr/lib/wine/wine --version >/dev/null 2>&1 && [ "$(qemu_major || true)" -lt 10 ] 2>/dev/null; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ "$codename" = bookworm ]; then
    src=/etc/apt/sources.list.d/runner-bookworm-backports.sources
    if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee "$src" >/dev/null
    fi
    printf '%s\n' "Package: *" "Pin: release n=bookworm-backports" "Pin-Priority: 1" "" \
      "Package: qemu-user" "Pin: release n=bookworm-backports" "Pin-Priority: 500" \
      | $SUDO tee /etc/apt/preferences.d/runner-qemu-user >/dev/null
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends qemu-user/bookworm-backports </dev/null
  else
    $SUDO apt-get install -y -qq --no-install-recommends qemu-user </dev/null
  fi
fi
