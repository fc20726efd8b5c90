#!/usr/bin/env bash
# Builds and runs the plug-in's processBlock benchmark in a network namespace
# of its own (it binds 127.0.0.1:9000). Usage: scripts/bench-plugin.sh (as root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" --target plugin_process_block_bench
exec "$root/testing/isolated" "$build/plugin/bench/plugin_process_block_bench"
