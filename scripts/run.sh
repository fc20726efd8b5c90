#!/usr/bin/env bash
# Installs what is missing, builds Syncwarden and runs it in the foreground.
# Here it runs in a network namespace of its own with only `lo` up, so its
# Link traffic never leaves this machine; Ctrl+C stops it cleanly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target Syncwarden
exec unshare --net -- bash -c 'ip link set lo up && exec "$0"' "$build/daemon/Syncwarden"
