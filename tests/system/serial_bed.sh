#!/usr/bin/env bash
# Runs a serial-port test program with a socat pty pair linked as two COM ports of the Wine
# prefix (SERIAL_PORT_A and SERIAL_PORT_B name them for the program), then removes both:
#   serial_bed.sh program.exe [arguments]
# The ports are COM7 and COM8 unless SERIAL_BED_PORTS gives two other numbers.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set (run under tests/dev or tests/winebed.sh)" >&2; exit 1; }
prefix=$WINEPREFIX
read -r a b <<<"${SERIAL_BED_PORTS:-7 8}"
command -v socat >/dev/null || { echo "socat is missing: run tools/setup.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/serial_bed.XXXXXX)
socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" </dev/null >/dev/null 2>"$dir/socat.log" &
socat_pid=$!
saved=()
# The wineserver opens the ports for the program, and the first terminal a session leader opens
# becomes its controlling terminal. Closing the pair would then send the server a hang-up signal,
# which Wine's server answers by dumping every object it holds; that dump can crash it (it did,
# at a registry key marked deleted but still alive), and every program of the prefix hangs. So under a test bed (WINEBED_HOLDERS) socat lives on, and winebed_down ends it
# after the server; elsewhere it ends here.
cleanup() {
  rm -f "$prefix/dosdevices/com$a" "$prefix/dosdevices/com$b"
  for link in "${saved[@]}"; do mv -f "$dir/$link" "$prefix/dosdevices/$link"; done
  if [ -n "${WINEBED_HOLDERS:-}" ]; then
    echo "$socat_pid" >>"$WINEBED_HOLDERS"
  else
    kill "$socat_pid" 2>/dev/null; wait "$socat_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "$dir/a" ] && [ -e "$dir/b" ] && break; sleep 0.1; done
[ -e "$dir/a" ] && [ -e "$dir/b" ] || { echo "socat made no pty pair" >&2; cat "$dir/socat.log" >&2; exit 1; }
mkdir -p "$prefix/dosdevices"
for link in "com$a" "com$b"; do
  if [ -L "$prefix/dosdevices/$link" ]; then mv "$prefix/dosdevices/$link" "$dir/$link"; saved+=("$link"); fi
done
ln -sfn "$(readlink -f "$dir/a")" "$prefix/dosdevices/com$a"
ln -sfn "$(readlink -f "$dir/b")" "$prefix/dosdevices/com$b"
export SERIAL_PORT_A="COM$a" SERIAL_PORT_B="COM$b"
"$here/../wine-run" "$@"
