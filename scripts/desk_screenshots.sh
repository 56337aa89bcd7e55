#!/usr/bin/env bash
# Pictures of the desktop windows under a virtual X server with a tray host, saved under
# build/screenshots for a person to look at. Needs xvfb and trayer (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
command -v Xvfb >/dev/null && command -v trayer >/dev/null || { echo "xvfb or trayer missing"; exit 1; }
out="$build/screenshots"
mkdir -p "$out"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $tray $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display trayer --edge bottom --align right --widthtype pixel --width 160 \
  --height 24 --transparent false --tint 0x203040 >/dev/null 2>&1 &
tray=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/test_ui" TrayHostTest
DISPLAY=$display QT_QPA_PLATFORM=xcb ZARNIK_SCREENSHOT_DIR="$out" "$build/tests/test_ui" Screenshots
ls -1 "$out"
