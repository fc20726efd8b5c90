#!/usr/bin/env bash
# What the idle app costs: runs the shipped app on a virtual display of its
# own (openbox and a tint2 tray), inside a network namespace of its own
# (testing/isolated), presses Start, moves the pointer off the app's windows
# and measures for a while with the window shown, then with the pointer
# resting on the window and on the tray icon, then again with the pointer
# away after "Hide Window" from the tray menu. Prints CPU use (time on a CPU
# from /proc/PID/task/*/schedstat) and wakeups per second (voluntary plus
# involuntary context switches of all the app's threads, from
# /proc/PID/task/*/status), per thread and in total, with Syncwarden's beside
# them. Not part of ctest.
# Usage (as root): app/tests/bench-idle.sh [seconds per phase (60)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}
app=$build/app/Beatwire.app/Contents/MacOS/Beatwire
seconds=${1:-60}

if [[ ${BEATWIRE_BENCH_ISOLATED:-} != 1 ]]; then
    [[ -x $app ]] || { echo "no app at $app: build it first (scripts/build.sh)" >&2; exit 1; }
    BEATWIRE_BENCH_ISOLATED=1 exec "$root/testing/isolated" "$0" "$@"
fi

# Servers share one keymap folder across namespaces, named by the display
# number: take one that no test uses at the same time.
number=$((31000 + $$ % 30000))
export DISPLAY=":$number"
pids=()
appPid=
cleanup() {
    if [[ -n $appPid ]] && kill -0 "$appPid" 2>/dev/null; then
        kill -TERM "$appPid"
        wait "$appPid" 2>/dev/null || true
    fi
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

waitUntil() { # seconds, command...: true once the command succeeds
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
waitUntil 10 xprop -root || { echo "Xvfb did not start" >&2; exit 1; }
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
waitUntil 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || { echo "openbox did not start" >&2; exit 1; }
tint2 >/dev/null 2>&1 &
pids+=($!)
waitUntil 10 xdotool search --class Tint2 || { echo "tint2 did not start" >&2; exit 1; }

"$app" >/dev/null 2>&1 &
appPid=$!
mainWindow() { xdotool search --onlyvisible --name '^Beatwire$' | head -n1; }
waitUntil 15 sh -c "xdotool search --onlyvisible --name '^Beatwire\$' | grep -q ." || { echo "no app window" >&2; exit 1; }
window=$(mainWindow)
child() { local c; read -r c _ <"/proc/$appPid/task/$appPid/children" 2>/dev/null || true; echo "${c:-}"; }

# The toolkit drops the first press on a window that is not active yet, and
# a press from a pointer it has not seen arrive.
xdotool mousemove --window "$window" 4 332 sleep 0.3 click 1
for _ in 1 2 3 4 5; do
    [[ -n $(child) ]] && break
    xdotool mousemove --window "$window" 106 90 sleep 0.3 click 1
    waitUntil 2 test -n "$(child)" || true
done
daemon=$(child)
[[ -n $daemon ]] || { echo "Start ran no Syncwarden" >&2; exit 1; }

# Off every window of the app: its tray icon sits in the panel at the bottom.
pointerAway() { xdotool mousemove 1010 10; }

# Per thread: "tid name cpu-ns voluntary involuntary".
threads() {
    local task name cpu switches
    for task in /proc/"$1"/task/*; do
        name=$(<"$task/comm") || continue
        read -r cpu _ <"$task/schedstat" || continue
        switches=$(awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 } END { print v, n }' "$task/status") || continue
        echo "${task##*/} ${name// /_} $cpu $switches"
    done
}

report() { # label, pid, before, after
    awk -v label="$1" -v seconds="$seconds" '
        NR == FNR { cpu[$1] = $3; vol[$1] = $4; inv[$1] = $5; next }
        ($1 in cpu) {
            c = ($3 - cpu[$1]) / 1e9 / seconds * 100; v = ($4 - vol[$1]) / seconds; n = ($5 - inv[$1]) / seconds
            tc += c; tw += v + n
            lines = lines sprintf("    thread %-16s %6.3f %% of a core %8.1f wakeups/s (%.1f voluntary)\n", $2, c, v + n, v)
        }
        END { printf "%s: %.3f %% of a core, %.1f wakeups/s\n%s", label, tc, tw, lines }
    ' <(echo "$3") <(echo "$4")
}

measure() { # label, then the command that puts the pointer where it rests
    local appBefore daemonBefore
    "${@:2}"
    sleep 3
    appBefore=$(threads "$appPid")
    daemonBefore=$(threads "$daemon")
    sleep "$seconds"
    report "app, $1" "$appPid" "$appBefore" "$(threads "$appPid")"
    report "  Syncwarden beside it" "$daemon" "$daemonBefore" "$(threads "$daemon")"
}

echo "Idle Beatwire app with Syncwarden running, $seconds s per phase"
echo "(wakeups: voluntary + involuntary context switches of all threads)"
measure "window shown" pointerAway

icon=
for id in $(xdotool search --class Beatwire); do
    if xdotool getwindowgeometry "$id" | grep -q 'Geometry: 22x22'; then icon=$id; fi
done
[[ -n $icon ]] || { echo "no tray icon" >&2; exit 1; }
# On the monitor card, where no view has a tool tip, and on the icon, which has one.
measure "pointer resting on the window" xdotool mousemove --window "$window" 270 200
measure "pointer resting on the tray icon" xdotool mousemove --window "$icon" 11 11

# Hide Window, the status menu's second item, through the tray icon.
for _ in 1 2 3 4 5; do
    xdotool mousemove --window "$icon" 11 11 sleep 0.3 click 1 sleep 0.5 key Down sleep 0.1 key Down sleep 0.1 key Return
    waitUntil 2 test -z "$(mainWindow)" && break
    xdotool key Escape
done
[[ -z $(mainWindow) ]] || { echo "the window did not hide" >&2; exit 1; }
measure "window hidden" pointerAway
