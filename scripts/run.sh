#!/usr/bin/env bash
# Sets everything up and runs Zarnik headless on its station directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec ./build/src/app/zarnik "$@"
