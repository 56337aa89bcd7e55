#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the whole suite in the plain build, then the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# every fuzz harness.
set -euo pipefail
cd "$(dirname "$0")/.."
# The project's own builds treat warnings as errors.
ZARNIK_WERROR=ON bash scripts/setup.sh

status=0
echo "== format check"
if command -v clang-format >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests tools bench -name '*.cpp' -o -name '*.h')
  if [ -n "$files" ] && ! clang-format --dry-run --Werror $files; then
    echo "clang-format: some files are not formatted (run: clang-format -i \$(git ls-files '*.cpp' '*.h'))"
    status=1
  fi
fi

echo "== tests (plain build)"
(cd build && ctest --output-on-failure -j2 --timeout 900) || status=1

echo "== the daemon without Qt (desktop switched off, Qt not even looked for)"
bash scripts/check_daemon_without_qt.sh build-noqt || status=1

echo "== unit tests (address and undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARNIK_SANITIZE=ON -DZARNIK_WERROR=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j2 --timeout 900) || status=1

echo "== fuzzing (10 s per harness)"
bash scripts/fuzz.sh 10 || status=1

exit $status
