#!/usr/bin/env bash
# Installs what Zarnik needs on Debian 12 (build tools, libraries, and the real peers the tests
# talk to), then configures and builds. Safe to run again: installed packages are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  python3 procps
  php-cli python3-pyftpdlib
  icecast2 ffmpeg
  curl libxml2-utils
  wrk nginx
  nodejs chromium
  libssl-dev openssl libnginx-mod-stream
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xvfb xauth trayer
  prometheus systemd clang
  lintian dpkg-dev file
)
# Debian's npm comes apart from nodejs; a machine whose nodejs already carries npm keeps it.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The packaged icecast2, prometheus and nginx may start their system services on install; the
# tests and the web benchmark run their own on loopback.
for service in icecast2 prometheus nginx; do
  if [ -x /etc/init.d/$service ]; then /etc/init.d/$service stop >/dev/null 2>&1 || true; fi
done

# The browser tests drive Debian's chromium through playwright-core (no browser download).
if [ ! -d tests/browser/node_modules/playwright-core ]; then
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi

# build_type folder [extra cmake args...]
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
# Warnings are errors only where the test script asks for it (ZARNIK_WERROR=ON): a packager's or
# a user's newer compiler must not fail the build on a warning.
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNIK_WERROR="${ZARNIK_WERROR:-OFF}"
