#!/usr/bin/env bash
# Screenshots of the runner's popups under Xvfb, taken by hand (not a ctest test):
#   tests/desktop/popup_screenshots.sh [build-dir] [output-dir]
# Runs runner.exe (from build-dir/bin, default build-dev-w) with one script per popup kind —
# a status popup, a progress popup and a screen message — and saves a picture of the screen
# (ImageMagick's import, see tools/setup.sh) while each is shown.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-dev-w}
out=${2:-$PWD/popup-shots}
mkdir -p "$out"
command -v import >/dev/null || { echo "import (ImageMagick) is missing: run tools/setup.sh" >&2; exit 1; }
source tests/winebed.sh
winebed_up

work=$(mktemp -d /tmp/popup-shots.XXXXXX)
trap 'rm -rf "$work"; winebed_down' EXIT
cp "$build/bin/runner.exe" "$work/"
printf '[Zavik Studio]\r\nUserRegistryKey=ZavikPopupShots\r\n' > "$work/runner.INI"

shoot() {  # name, step body of the popup; the run then sleeps so the popup stays up
  local name=$1 step=$2
  printf '<Zavik>\r\n<step>%s</step>\r\n<step><action>Delay</action><timeout>4</timeout></step>\r\n</Zavik>\r\n' \
    "$step" > "$work/$name.xml"
  rm -f "$work/runnerLog.txt"
  (cd "$work" && "$WINELOADER" runner.exe -L -r "$name.xml" >/dev/null 2>&1) &
  local pid=$!
  for _ in $(seq 100); do grep -q 'Duration: 4' "$work/runnerLog.txt" 2>/dev/null && break; sleep 0.1; done
  sleep 0.7
  import -window root "$out/$name.png"
  wait "$pid" || true
  echo "$out/$name.png"
}

shoot status '<action>Status Popup</action><text>Copying the monthly reports, please wait...</text><timeout>6</timeout>'
shoot progress '<action>Progress Bar Popup</action><text>75% Complete</text><value1>400</value1><value2>120</value2><timeout>6</timeout>'
shoot screen '<action>Screen Message</action><text>Hello from the runner: this message sits in the middle of the screen.</text><timeout>6</timeout>'
