#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (build-fuzz/) and runs each for SECONDS (default 600),
# JOBS at a time (default 1). New inputs go to build-fuzz/corpus/NAME (the seeds in
# fuzz/corpus/NAME are only read); a crash or hang is kept as build-fuzz/artifacts/NAME-* and
# makes the script fail. Prints one line of figures per harness.
#   scripts/fuzz.sh 10            # a quick pass over every harness
#   JOBS=2 scripts/fuzz.sh 600 probe fetch
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
jobs="${JOBS:-1}"
all=(http_request url_decode ini session playlist shoutcast_page probe fetch status_documents)
names=("$@")
((${#names[@]})) || names=("${all[@]}")

out=build-fuzz
if [ ! -f "$out/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZARNIK_FUZZ=ON >/dev/null
fi
cmake --build "$out" -j "${BUILD_JOBS:-2}" --target "${names[@]/#/fuzz_}"
mkdir -p "$out/artifacts" "$out/logs"

run() {
  local name="$1"
  mkdir -p "$out/corpus/$name"
  # Network harnesses wait up to a few seconds for a peer; anything longer is a hang.
  "$out/fuzz/fuzz_$name" "$out/corpus/$name" "fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" >"$out/logs/$name.log" 2>&1
}

failed=0
pids=()
names_running=()
summarise() {
  local name="$1" status="$2"
  local log="$out/logs/$name.log"
  local runs cov ft crashes
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1) || true
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}') || true
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}') || true
  crashes=$(find "$out/artifacts" -name "$name-*" | wc -l)
  printf '%-15s %s  executions %s  coverage %s edges  features %s  artifacts %s\n' "$name" \
    "$([ "$status" = 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
  if [ "$status" != 0 ]; then
    failed=1
    grep -m1 -E 'ERROR: |SUMMARY: ' "$log" || true
  fi
}
for name in "${names[@]}"; do
  run "$name" &
  pids+=($!)
  names_running+=("$name")
  if ((${#pids[@]} >= jobs)); then
    status=0
    wait "${pids[0]}" || status=$?
    summarise "${names_running[0]}" "$status"
    pids=("${pids[@]:1}")
    names_running=("${names_running[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  summarise "${names_running[$i]}" "$status"
done
exit "$failed"
