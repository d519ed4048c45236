# Test bed for running the runner under Wine on Linux. Source it, then call winebed_up; call
# winebed_down (or let the EXIT trap do it) to stop what it started.
#  - A display: the caller's DISPLAY, else an Xvfb of our own on a free display number.
#  - A Wine prefix of our own: a template is created once under the cache folder (about 9 s)
#    with a virtual desktop (hiding windows without a window manager stalls otherwise) and the
#    crash dialog off; each test run works in a fresh copy of it, so runs never share state.
#  - One persistent wineserver for the whole run (programs start in ~10 ms instead of ~0.5 s).

WINEBED_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/runner-winebed"

# 64 when this kernel cannot execute 32-bit code (Wine can then only run 64-bit programs).
winebed_arch() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo 32; else echo 64; fi
}

winebed_loader() {
  if [ "$(winebed_arch)" = 32 ]; then echo /usr/lib/wine/wine; else echo /usr/lib/wine/wine64; fi
}

_winebed_template() {
  local arch; arch=$(winebed_arch)
  local tpl="$WINEBED_CACHE/prefix-$arch"
  if [ ! -f "$tpl/.ready" ]; then
    rm -rf "$tpl"; mkdir -p "$WINEBED_CACHE"
    local loader; loader=$(winebed_loader)
    local arg=(); [ "$arch" = 32 ] && arg=(env WINEARCH=win32)
    WINEPREFIX="$tpl" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINELOADER="$loader" \
      "${arg[@]}" "$loader" wineboot -i >/dev/null 2>&1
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
    WINEPREFIX="$tpl" "$loader" regedit /S "Z:${WINEBED_CACHE//\//\\}\\bed.reg" >/dev/null 2>&1
    WINEPREFIX="$tpl" wineserver -w
    touch "$tpl/.ready"
  fi
  echo "$tpl"
}

winebed_up() {
  export WINEDEBUG=-all
  export WINELOADER; WINELOADER=$(winebed_loader)
  if [ -z "${DISPLAY:-}" ]; then
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    WINEBED_XVFB=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  if [ -z "${WINEPREFIX:-}" ]; then
    local tpl; tpl=$(_winebed_template)
    WINEBED_PREFIX=$(mktemp -d /tmp/runner-wine.XXXXXX)
    cp -a "$tpl/." "$WINEBED_PREFIX/"
    export WINEPREFIX="$WINEBED_PREFIX"
  elif [ ! -f "$WINEPREFIX/system.reg" ]; then
    local tpl; tpl=$(_winebed_template)
    mkdir -p "$WINEPREFIX"; cp -a "$tpl/." "$WINEPREFIX/"
  fi
  wineserver -p
  # Start the desktop once so the first test does not pay for it.
  "$WINELOADER" cmd /c exit >/dev/null 2>&1 || true
  trap winebed_down EXIT
}

winebed_down() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  if [ -n "${WINEBED_XVFB:-}" ]; then kill "$WINEBED_XVFB" 2>/dev/null; wait "$WINEBED_XVFB" 2>/dev/null; WINEBED_XVFB=; fi
  if [ -n "${WINEBED_PREFIX:-}" ]; then rm -rf "$WINEBED_PREFIX"; WINEBED_PREFIX=; fi
}
