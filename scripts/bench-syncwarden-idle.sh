#!/usr/bin/env bash
# Measures an idle Syncwarden from /proc: how often its main thread and the
# whole process wake up and how much CPU they use while nothing is sent, then
# how long it takes to end after SIGTERM. Several executables (say one built
# before a change and one after) run side by side, each in a network
# namespace of its own, with its console going to /dev/null. Usage (as root):
#   scripts/bench-syncwarden-idle.sh [seconds (30)] [SYNCWARDEN...]
# Without executables it builds and measures build/daemon/Syncwarden.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}
seconds=${1:-30}
shift $(($# > 0 ? 1 : 0))
binaries=("$@")
if ((${#binaries[@]} == 0)); then
    "$root/scripts/build.sh" --target Syncwarden >/dev/null
    binaries=("$build/daemon/Syncwarden")
fi

# Run time in nanoseconds (schedstat) and wakeups (voluntary context
# switches: each is one sleep, ended by one wakeup) of the given tasks, summed.
sched_totals() {
    local task ns=0 wakeups=0 run switches
    for task in "$@"; do
        read -r run _ <"$task/schedstat" || continue
        switches=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")
        ns=$((ns + run)) wakeups=$((wakeups + switches))
    done
    echo "$ns $wakeups"
}

pids=()
for binary in "${binaries[@]}"; do
    "$root/testing/isolated" "$binary" >/dev/null 2>&1 </dev/null &
    pids+=($!)
done
trap 'for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done' EXIT
# testing/isolated ends in exec, so each process becomes Syncwarden; give it
# time to start and settle.
for pid in "${pids[@]}"; do
    for _ in $(seq 100); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == Syncwarden ]] && break
        sleep 0.1
    done
done
sleep 3

declare -A main_before process_before
for pid in "${pids[@]}"; do
    main_before[$pid]=$(sched_totals "/proc/$pid/task/$pid")
    process_before[$pid]=$(sched_totals /proc/"$pid"/task/*)
done
started=$(date +%s%N)
sleep "$seconds"
elapsed_ns=$(($(date +%s%N) - started))

echo "Idle Syncwarden, ${seconds} s, side by side (wakeups: voluntary context switches)"
printf '%-36s %14s %10s %17s %13s %8s %8s\n' executable "main wakeups/s" "main CPU %" "process wakeups/s" "process CPU %" threads "stop ms"
for i in "${!pids[@]}"; do
    pid=${pids[$i]}
    read -r main_ns main_wakeups <<<"$(sched_totals "/proc/$pid/task/$pid")"
    read -r all_ns all_wakeups <<<"$(sched_totals /proc/"$pid"/task/*)"
    read -r main_ns0 main_wakeups0 <<<"${main_before[$pid]}"
    read -r all_ns0 all_wakeups0 <<<"${process_before[$pid]}"
    threads=$(ls "/proc/$pid/task" | wc -l)
    stop_started=$(date +%s%N)
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    stop_ms=$((($(date +%s%N) - stop_started) / 1000000))
    awk -v name="${binaries[$i]}" -v t="$elapsed_ns" -v mn=$((main_ns - main_ns0)) -v mr=$((main_wakeups - main_wakeups0)) \
        -v an=$((all_ns - all_ns0)) -v ar=$((all_wakeups - all_wakeups0)) -v stop="$stop_ms" -v status="$status" -v threads="$threads" \
        'BEGIN { printf "%-36s %14.1f %10.3f %17.1f %13.3f %8d %8d%s\n", name, mr * 1e9 / t, mn * 100 / t, ar * 1e9 / t,
                 an * 100 / t, threads, stop, (status == 0 ? "" : "  (exit " status ")") }'
done
