#!/usr/bin/env bash
# Sets everything up and runs Zarnik on its station directory: in its window when a display is
# there (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM), headless otherwise.
#
# With no arguments it runs the station with the demo: a station directory that is new
# (the default ~/.local/share/zarnik, or --dir / $ZARNIK_HOME) is seeded with simulated servers
# on loopback and logging starts at once. A directory that already holds a station is run as it
# is, without the demo. With arguments, they are passed to zarnik as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export ZARNIK_STREAMSIM="$PWD/build/tools/streamsim/streamsim"
if [ $# -eq 0 ]; then
  exec ./build/src/app/zarnik --demo
fi
exec ./build/src/app/zarnik "$@"
