#!/usr/bin/env bash
# Builds the command line and the headless daemon with the desktop switched off and Qt made
# unfindable, checks that the program loads no Qt library, and runs a station with it: what a
# server without Qt gets. Usage: check_daemon_without_qt.sh [BUILD-DIR] (default build-noqt).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-noqt}

# Only the daemon's target: no tests, no benchmarks, no desktop. -O2 without debug information
# compiles fastest (GCC 12 at -O3 also warns falsely of overlapping copies, bug 105329).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DZARNIK_DESKTOP=OFF -DZARNIK_TESTS=OFF \
  -DZARNIK_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DZARNIK_WERROR="${ZARNIK_WERROR:-ON}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target zarnik
bin="$dir/src/app/zarnik"

if grep -q '^Qt6_DIR:' "$dir/CMakeCache.txt"; then
  echo "FAIL: the build without the desktop looked for Qt"
  exit 1
fi
if ldd "$bin" | grep -i 'libqt'; then
  echo "FAIL: $bin links Qt"
  exit 1
fi
[ ! -e "$dir/src/app/zarnik-desktop" ] || { echo "FAIL: a desktop program was built"; exit 1; }

# A station on a scratch directory, with a display announced but no desktop program: it runs
# headless, answers its socket and closes down on SIGTERM.
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$bin" --dir "$work/station" config WebAdminPort 0 >/dev/null
QT_QPA_PLATFORM=offscreen ZARNIK_LOG_SERVICE_HOST=127.0.0.1:1 \
  "$bin" --dir "$work/station" >"$work/out" 2>"$work/err" &
pid=$!
version=""
for _ in $(seq 1 300); do
  version=$("$bin" --dir "$work/station" query 0 2>/dev/null || true)
  [ "$version" = 312 ] && break
  sleep 0.1
done
[ "$version" = 312 ] || { echo "FAIL: the station did not answer"; cat "$work/out" "$work/err"; exit 1; }
"$bin" --dir "$work/station" add 127.0.0.1:9 >/dev/null
[ "$("$bin" --dir "$work/station" query 100)" = 1 ] || { echo "FAIL: add did not reach the station"; exit 1; }
kill -TERM "$pid"
wait "$pid"
grep -q 'Closing down (SIGTERM)' "$work/out" || { echo "FAIL: no clean close"; cat "$work/out"; exit 1; }
echo "ok: $bin runs without Qt ($(du -h "$bin" | cut -f1))"
