#!/usr/bin/env bash
# Builds and runs Syncwarden's benchmark in a network namespace of its own:
# command-to-peer latency next to the Link floor, then 16 plug-ins' tempo
# datagrams for a while. Usage (as root):
#   scripts/bench-syncwarden.sh [latency samples (100)] [load seconds (60)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" --target syncwarden_bench
exec "$root/testing/isolated" "$build/daemon/bench/syncwarden_bench" "$@"
