#!/usr/bin/env bash
# Builds and runs Syncwarden's benchmark in a network namespace of its own.
# Usage: daemon/bench/run.sh [latency samples (100)] [load seconds (60)]   (as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" --target syncwarden_bench >/dev/null
exec "$root/testing/isolated" "$build/daemon/bench/syncwarden_bench" "$@"
