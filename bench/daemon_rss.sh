#!/usr/bin/env bash
# The memory of a headless station that checks N simulated SHOUTcast servers with its web
# service on: the pages are fetched during every check, and after CYCLES "Check N" lines the
# station's VmRSS and VmHWM are printed.
#
#   bash bench/daemon_rss.sh build/src/app/zarnik build/tools/streamsim/streamsim [N [CYCLES]]
#
# N defaults to 10000, CYCLES to 3. Set HEAPTRACK=FILE to run the station under
# `heaptrack -o FILE` (its RSS then includes heaptrack's own).
set -euo pipefail
zarnik=$(realpath "$1")
streamsim=$(realpath "$2")
n=${3:-10000}
cycles=${4:-3}
per_sim=5000
work=$(mktemp -d)
daemon=
station=
cleanup() {
    # The station first: under heaptrack, the profile is written when the station ends.
    [ -n "$station" ] && kill -TERM "$station" 2>/dev/null || true
    [ -n "$daemon" ] && wait "$daemon" 2>/dev/null || true
    kill $(jobs -p) 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Wait for a condition, with a generous bound: the machine may be busy.
wait_for() {
    local what=$1 bound=$2
    shift 2
    for ((i = 0; i < bound * 10; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    echo "daemon_rss: gave up waiting for $what" >&2
    exit 1
}

# The servers, at most 5000 per simulator; a playlist of every one.
{
    echo "[playlist]"
    echo "NumberOfEntries=$n"
} >"$work/list.pls"
row=1
for ((first = 0, s = 0; first < n; first += per_sim, s++)); do
    count=$((n - first < per_sim ? n - first : per_sim))
    echo "shoutcast count=$count listeners=5 max=10 bitrate=128" >"$work/sim$s.conf"
    "$streamsim" --config "$work/sim$s.conf" --ready-file "$work/ready$s" >/dev/null 2>&1 &
    wait_for "streamsim $s" 60 test -s "$work/ready$s"
    read -r _ base got <"$work/ready$s"
    for ((i = 0; i < got; i++, row++)); do
        echo "File$row=http://127.0.0.1:$((base + i))/"
    done >>"$work/list.pls"
done

# A check every 30 s (a cycle of 10000 takes a few seconds), the first at start; the pages need
# no password. A port taken between choosing it and listening on it is chosen again.
mkdir -p "$work/station"
run=("$zarnik" --dir "$work/station" --headless "$work/list.pls")
if [ -n "${HEAPTRACK:-}" ]; then run=(heaptrack -o "$HEAPTRACK" "${run[@]}"); fi
station_pid() {
    if [ -n "${HEAPTRACK:-}" ]; then pgrep -n -f "^$zarnik --dir $work/station"; else echo "$daemon"; fi
}
checks() { grep -c '] Check ' "$work/out.txt" || true; }
listening() { grep -q 'Web service on\|Web service not started' "$work/out.txt"; }
for attempt in 1 2 3 4 5; do
    port=$(free_port)
    printf '[Configuration]\nTouchInterval=30\nSos=TRUE\nWebAdminAuthorizeAll=FALSE\nWebAdminPort=%s\n' \
        "$port" >"$work/station/znk.ini"
    : >"$work/out.txt"
    "${run[@]}" >"$work/out.txt" 2>&1 &
    daemon=$!
    wait_for "the web service" 120 listening
    station=$(station_pid)
    grep -q 'Web service on' "$work/out.txt" && break
    kill -TERM "$station" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    daemon= station=
done
[ -n "$station" ] || { echo "daemon_rss: the web service did not start" >&2; exit 1; }

# Every page while each check runs, until CYCLES checks have ended.
fetched=0
while [ "$(checks)" -lt "$cycles" ]; do
    if ! kill -0 "$daemon" 2>/dev/null; then
        echo "daemon_rss: the station ended" >&2
        cat "$work/out.txt" >&2
        exit 1
    fi
    for page in /index.html /znk.xml /status.json /metrics; do
        curl -s -o /dev/null --max-time 60 "http://127.0.0.1:$port$page" && fetched=$((fetched + 1))
    done
    sleep 1
done
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$station/status")
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$station/status")
listeners=$(grep 'Check ' "$work/out.txt" | tail -1 | sed 's/.*Check /Check /')
# The pages once more, built afresh for the last check's snapshot, as readers keep asking.
for page in /index.html /znk.xml /status.json /metrics; do
    curl -s -o /dev/null --max-time 60 "http://127.0.0.1:$port$page" || true
done
served=$(awk '/^VmRSS:/ {print $2}' "/proc/$station/status")
awk -v n="$n" -v c="$(checks)" -v rss="$rss" -v hwm="$hwm" -v f="$fetched" -v last="$listeners" \
    -v served="$served" \
    'BEGIN { printf "daemon N=%d after %d checks: VmRSS %.1f MB, VmHWM %.1f MB, VmRSS %.1f MB after the pages once more (%d pages fetched; %s)\n", n, c, rss / 1024, hwm / 1024, served / 1024, f, last }'
