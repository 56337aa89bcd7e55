#!/usr/bin/env bash
# The check rate with one party that never answers: a headless station at touch interval 2
# checks five servers that answer and, with SILENT "server" (the default), one that never does,
# or with SILENT "script", posts to a script that never answers; for SECONDS (default 40). It
# prints how many checks it made ("Check N" lines) and how many starts fell due.
#
#   bash bench/check_rate.sh build/src/app/zarnik build/tools/streamsim/streamsim [SECONDS [SILENT]]
set -euo pipefail
zarnik=$(realpath "$1")
streamsim=$(realpath "$2")
seconds=${3:-40}
silent=${4:-server}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

printf 'silent\nshoutcast count=5 listeners=3 max=10\n' >"$work/servers.conf"
"$streamsim" --config "$work/servers.conf" --ready-file "$work/ready" >/dev/null 2>&1 &
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
read -r _ base count <"$work/ready"

mkdir -p "$work/station"
printf '[Configuration]\nTouchInterval=2\nSos=TRUE\nWebAdminPort=0\n' >"$work/station/znk.ini"
# The first server of the run is the silent one: listed, or posted to as the script.
first=0
if [ "$silent" = script ]; then
    echo "PHPurl=http://127.0.0.1:${base}/in.php" >>"$work/station/znk.ini"
    first=1
fi
for ((i = first; i < count; i++)); do
    "$zarnik" --dir "$work/station" add "127.0.0.1:$((base + i))" >/dev/null
done

"$zarnik" --dir "$work/station" --headless >"$work/out.txt" 2>&1 &
daemon=$!
sleep "$seconds"
kill -TERM "$daemon"
wait "$daemon" || true

checks=$(grep -c '] Check ' "$work/out.txt" || true)
# The first check starts with logging, the next 3 s later and then one every 2 s. A check
# started in the last 2 s may not have ended when the station is stopped.
due=$((1 + (seconds - 1) / 2))
echo "touch interval 2 s, silent ${silent}, ${seconds} s: ${checks} checks made," \
    "${due} starts due"
