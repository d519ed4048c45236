# Test bed for running the runner under Wine on Linux. Source it, then call winebed_up; call
# winebed_down (or let the EXIT trap do it) to stop what it started.
#  - A display: the caller's DISPLAY, else an Xvfb of our own on a free display number.
#  - A Wine prefix of our own: a template is created once under the cache folder (about 9 s)
#    with a virtual desktop (hiding windows without a window manager stalls otherwise) and the
#    crash dialog off; each test run works in a fresh copy of it, so runs never share state.
#  - One persistent wineserver for the whole run (programs start in ~10 ms instead of ~0.5 s).
#    Its own output goes to wineserver.log inside the prefix, never to the terminal. The server
#    is a session leader, so the first terminal it opens (the pty of a serial-port test) becomes
#    its controlling terminal; if that pty closed, the hang-up signal would make the server dump
#    every object it holds (about 10,000 registry lines) and at times crash doing so. The serial
#    bed therefore leaves its pty pairs open until winebed_down has stopped the server.
#  - The bed never uses the caller's WINEPREFIX, WINELOADER, WINESERVER, WINEARCH, WINEDLLPATH or
#    WINEDLLOVERRIDES: a prefix made for another loader stops the runner with a bare exit code.
#  - RUNNER_TRACE=CHANNELS (e.g. +seh,+module) turns Wine's debug channels on for every program
#    (WINEDEBUG) and sends the server's output to the standard error; unset, Wine is quiet.

WINEBED_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/runner-winebed"

# True when a handler of binfmt_misc (an emulator) would run 32-bit x86 programs, so that the
# 32-bit loader starting says nothing about the kernel running them natively.
_winebed_i386_emulated() {
  local f
  for f in /proc/sys/fs/binfmt_misc/*; do
    [ -f "$f" ] || continue
    grep -qx enabled "$f" 2>/dev/null || continue
    grep -q '^magic 7f454c4601010100000000000000000002000300' "$f" 2>/dev/null && return 0
  done
  return 1
}

# 64 when this kernel cannot execute 32-bit code natively (Wine can then only run 64-bit
# programs at full speed).
winebed_arch() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1 && ! _winebed_i386_emulated; then echo 32; else echo 64; fi
}

# Major version of QEMU's i386 user-mode emulator, 0 when there is none.
_winebed_qemu_major() {
  local v; v=$(qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
  echo "${v:-0}"
}

# The loader that runs the i686 build: Wine's own 32-bit loader where the kernel runs 32-bit code
# natively, else the loader of a private Wine tree that runs Wine's 32-bit loader under QEMU's
# user-mode emulator. Wine starts every further process (services, the desktop, the runner's own
# children) with the loader of the same folder, so all of them go through the emulator without
# any binfmt registration. Only QEMU 10 or newer is used: older versions take about a hundred
# times longer per process start. Prints nothing when the i686 build cannot run here.
winebed_loader32() {
  if [ "$(winebed_arch)" = 32 ]; then echo /usr/lib/wine/wine; return 0; fi
  [ -x /usr/lib/wine/wine ] && [ "$(_winebed_qemu_major)" -ge 10 ] || return 0
  local tree="$WINEBED_CACHE/wine32-qemu"
  if [ ! -f "$tree/.ready" ]; then
    rm -rf "$tree"; mkdir -p "$tree/lib/wine" "$tree/share"
    cp /usr/lib/wine/wine "$tree/lib/wine/wine-i386"
    cat > "$tree/lib/wine/wine" <<'SH'
#!/bin/sh
# Wine's 32-bit loader under QEMU; -0 keeps this script as the program name, so Wine finds its
# folder (and restarts its loader from it).
exec qemu-i386 -0 "$0" "${0%/*}/wine-i386" "$@"
SH
    chmod +x "$tree/lib/wine/wine"
    ln -s /usr/lib/wine/wineserver64 "$tree/lib/wine/wineserver"
    ln -s /usr/lib/i386-linux-gnu "$tree/lib/i386-linux-gnu"
    ln -s /usr/share/wine "$tree/share/wine"
    touch "$tree/.ready"
  fi
  echo "$tree/lib/wine/wine"
}

winebed_loader() {
  if [ "$(winebed_arch)" = 32 ]; then echo /usr/lib/wine/wine; else echo /usr/lib/wine/wine64; fi
}

# A prefix template for the given loader and architecture (default: the fast one of this host).
_winebed_template() {
  local arch=${1:-$(winebed_arch)} loader=${2:-$(winebed_loader)}
  local tpl="$WINEBED_CACHE/prefix-$arch"
  [ "$loader" = /usr/lib/wine/wine ] || [ "$loader" = /usr/lib/wine/wine64 ] || tpl="$tpl-emulated"
  local server; server=$(_winebed_server "$loader")
  if [ ! -f "$tpl/.ready" ]; then
    rm -rf "$tpl"; mkdir -p "$WINEBED_CACHE"
    local arg=(); [ "$arch" = 32 ] && arg=(env WINEARCH=win32)
    WINEPREFIX="$tpl" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINELOADER="$loader" \
      WINESERVER="$server" "${arg[@]}" "$loader" wineboot -i >/dev/null 2>&1
    cat > "$WINEBED_CACHE/bed.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1280x1024"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winemenubuilder.exe"=""
"mscoree"=""
"mshtml"=""
REG
    WINEPREFIX="$tpl" WINELOADER="$loader" WINESERVER="$server" "$loader" regedit /S "Z:${WINEBED_CACHE//\//\\}\\bed.reg" >/dev/null 2>&1
    WINEPREFIX="$tpl" "$server" -w
    touch "$tpl/.ready"
  fi
  echo "$tpl"
}

# Where a run's prefix is copied: a memory file system when there is one with room to spare (the
# copy of the 700 MB template is then about twice as fast and writes nothing to disk), else /tmp.
# WINEBED_TMPDIR chooses.
_winebed_tmpdir() {
  if [ -n "${WINEBED_TMPDIR:-}" ]; then echo "$WINEBED_TMPDIR"; return 0; fi
  local kb; kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}')
  if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${kb:-0}" -ge 4194304 ]; then echo /dev/shm; else echo /tmp; fi
}

# The wineserver that belongs to a loader (the private emulated tree has its own link).
_winebed_server() {
  if [ -x "${1%/*}/wine-i386" ]; then echo "${1%/*}/wineserver"; else echo wineserver; fi
}

# Brings the test bed up for the fast build of this host, or with "32" for the i686 build
# (natively or through the emulator; fails when the i686 build cannot run here).
winebed_up() {
  # Already up in this shell: the prefix and server are ours.
  if [ -n "${WINEBED_PREFIX:-}" ] && [ "${WINEPREFIX:-}" = "$WINEBED_PREFIX" ]; then return 0; fi
  local v foreign=()
  for v in WINEPREFIX WINELOADER WINESERVER WINEARCH WINEDLLPATH WINEDLLOVERRIDES; do
    [ -n "${!v:-}" ] && foreign+=("$v")
    unset "$v"
  done
  [ ${#foreign[@]} -eq 0 ] ||
    echo "winebed: not using ${foreign[*]} from the environment (runs work in a throw-away prefix of their own)" >&2
  trap winebed_down EXIT
  export WINEDEBUG="${RUNNER_TRACE:--all}"
  export WINELOADER WINESERVER
  local arch=; [ "${1:-}" = 32 ] && arch=32
  if [ -n "$arch" ]; then
    WINELOADER=$(winebed_loader32)
    [ -n "$WINELOADER" ] || { echo "winebed: no way to run 32-bit programs on this host" >&2; return 1; }
  else
    WINELOADER=$(winebed_loader)
  fi
  WINESERVER=$(_winebed_server "$WINELOADER")
  if [ -z "${DISPLAY:-}" ]; then
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    WINEBED_XVFB=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  local tpl; tpl=$(_winebed_template $arch ${arch:+"$WINELOADER"})
  WINEBED_PREFIX=$(mktemp -d "$(_winebed_tmpdir)/runner-wine.XXXXXX")
  cp -a "$tpl/." "$WINEBED_PREFIX/"
  export WINEPREFIX="$WINEBED_PREFIX"
  # Processes that must outlive the server (the serial ports' pty pairs): their pids, ended by
  # winebed_down once the server is gone.
  export WINEBED_HOLDERS="$WINEBED_PREFIX/.holders"
  # Registry lines in Wine's file format for the user hive (set by the caller), loaded with it.
  [ -z "${WINEBED_USER_REG:-}" ] || printf '\n%s\n' "$WINEBED_USER_REG" >>"$WINEPREFIX/user.reg"
  if [ -n "${RUNNER_TRACE:-}" ]; then
    "$WINESERVER" -p
  elif ! "$WINESERVER" -p >"$WINEPREFIX/wineserver.log" 2>&1; then
    cat "$WINEPREFIX/wineserver.log" >&2; return 1
  fi
  # Start the desktop once so the first test does not pay for it.
  [ -n "${WINEBED_NO_WARMUP:-}" ] || "$WINELOADER" cmd /c exit >/dev/null 2>&1 || true
}

# Safe to call twice (./test stops the bed before the smoke run, and the EXIT trap calls it
# again): it never fails, since a failing command in an EXIT trap under `set -e` would turn a
# green run's exit status into 1.
winebed_down() {
  # Every process of the prefix ends before the display goes (else each says "X connection
  # broken" on the way out). Only the bed's own prefix: never the processes of a prefix the
  # caller had set. (Not -k9: that kills the server alone, and its programs live on.)
  if [ -n "${WINEPREFIX:-}" ] && [ "${WINEPREFIX:-}" = "${WINEBED_PREFIX:-}" ]; then
    "${WINESERVER:-wineserver}" -k >/dev/null 2>&1 || true
    "${WINESERVER:-wineserver}" -w >/dev/null 2>&1 || true
    # A server that crashed reaches none of its programs: they go by hand, found by the prefix
    # in their environment (Wine's loaders only, so no shell of the caller's is touched).
    local p
    for p in /proc/[0-9]*; do
      case "$(readlink "$p/exe" 2>/dev/null)" in *wine* | *qemu*) ;; *) continue ;; esac
      { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && kill -9 "${p#/proc/}" 2>/dev/null
    done
    if [ -f "$WINEPREFIX/.holders" ]; then
      local pid; while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$WINEPREFIX/.holders"
    fi
  fi
  # The display was ours: a later bed in the same shell must start a display of its own.
  if [ -n "${WINEBED_XVFB:-}" ]; then
    kill "$WINEBED_XVFB" 2>/dev/null || true; wait "$WINEBED_XVFB" 2>/dev/null || true
    WINEBED_XVFB=; unset DISPLAY
  fi
  # The prefix was ours: forget it, so that a second call has no server left to stop.
  if [ -n "${WINEBED_PREFIX:-}" ]; then
    rm -rf "$WINEBED_PREFIX" || true
    [ "${WINEPREFIX:-}" = "$WINEBED_PREFIX" ] && unset WINEPREFIX WINELOADER WINESERVER WINEBED_HOLDERS
    WINEBED_PREFIX=
  fi
  return 0
}
