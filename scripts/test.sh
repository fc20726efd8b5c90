#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Each test isolates itself (own network and mount namespace), so they run in parallel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
