#!/usr/bin/env bash
# Tries the built app out: runs it on a virtual display of its own with a
# tint2 tray, inside a network namespace of its own (testing/isolated), so
# Syncwarden's Link traffic stays on this machine once Start is pressed.
# The display and the tray end with the app.
# Usage: scripts/run-app.sh [DISPLAY_NUMBER]   (as root; display :9 unless given)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}
app=$build/app/Beatwire.app/Contents/MacOS/Beatwire
number=${1:-9}

if [[ ${BEATWIRE_RUN_APP_ISOLATED:-} != 1 ]]; then
    [[ -x $app ]] || { echo "no app at $app: build it first (scripts/build.sh)" >&2; exit 1; }
    BEATWIRE_RUN_APP_ISOLATED=1 exec "$root/testing/isolated" "$0" "$@"
fi

Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
tray=
trap 'if [[ -n $tray ]]; then kill "$tray"; fi; kill "$server"; wait' EXIT
export DISPLAY=":$number"
until xprop -root >/dev/null 2>&1; do
    kill -0 "$server" 2>/dev/null || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }
    sleep 0.1
done

# tint2 waits for a window manager to publish the desktops; these stand in
# for one.
xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA 0,0,1024,768
tint2 >/dev/null 2>&1 &
tray=$!

echo "Beatwire runs on $DISPLAY (Xvfb $server, tint2 $tray); quit it from its window or tray, or with Ctrl-C."
"$app"
