#!/usr/bin/env bash
# Builds and runs the settings read benchmark: time per read for every kind of
# thing at a setting's path and for files up to 256 MB, in a temporary folder
# of its own. Usage: scripts/bench-settings.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" --target settings_read_bench
exec "$build/settings/bench/settings_read_bench"
