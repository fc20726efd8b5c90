#!/usr/bin/env bash
# Measures an idle Syncwarden from /proc: how often its main thread and the
# whole process wake up and how much CPU they use while nothing is sent, then
# how long it takes to end after SIGTERM. Several executables (say one built
# before a change and one after) run side by side, each in a network
# namespace of its own, with its console going to /dev/null. The time to end
# is the median of STOP_SAMPLES starts and stops (5), the first after the
# idle measurement. Usage (as root):
#   [STOP_SAMPLES=N] scripts/bench-syncwarden-idle.sh [seconds (30)] [SYNCWARDEN...]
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

stop_samples=${STOP_SAMPLES:-5}

# Starts every executable side by side into pids.
start_all() {
    pids=()
    for binary in "${binaries[@]}"; do
        "$root/testing/isolated" "$binary" >/dev/null 2>&1 </dev/null &
        pids+=($!)
    done
    # testing/isolated ends in exec, so each process becomes the executable
    # (its name cut to 15 characters); give it time to start and settle.
    for i in "${!pids[@]}"; do
        for _ in $(seq 100); do
            [[ $(cat "/proc/${pids[$i]}/comm" 2>/dev/null) == "$(basename "${binaries[$i]}" | cut -c1-15)" ]] && break
            sleep 0.1
        done
    done
    sleep 3
}

# Sends SIGTERM and adds the milliseconds until it has ended to stop_ms[$2].
stop_one() {
    local pid=$1 i=$2 started status=0
    started=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid" || status=$?
    stop_ms[$i]+="$((($(date +%s%N) - started) / 1000000)) "
    ((status == 0)) || exit_status[$i]=$status
}

median() {
    tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

pids=()
trap 'for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done' EXIT
declare -a stop_ms exit_status
start_all

declare -A main_before process_before
declare -a idle
for pid in "${pids[@]}"; do
    main_before[$pid]=$(sched_totals "/proc/$pid/task/$pid")
    process_before[$pid]=$(sched_totals /proc/"$pid"/task/*)
done
started=$(date +%s%N)
sleep "$seconds"
elapsed_ns=$(($(date +%s%N) - started))

declare -A threads
for i in "${!pids[@]}"; do
    pid=${pids[$i]}
    read -r main_ns main_wakeups <<<"$(sched_totals "/proc/$pid/task/$pid")"
    read -r all_ns all_wakeups <<<"$(sched_totals /proc/"$pid"/task/*)"
    read -r main_ns0 main_wakeups0 <<<"${main_before[$pid]}"
    read -r all_ns0 all_wakeups0 <<<"${process_before[$pid]}"
    idle[$i]="$((main_ns - main_ns0)) $((main_wakeups - main_wakeups0)) $((all_ns - all_ns0)) $((all_wakeups - all_wakeups0))"
    threads[$i]=$(ls "/proc/$pid/task" | wc -l)
    stop_one "$pid" "$i"
done
for _ in $(seq 2 "$stop_samples"); do
    start_all
    for i in "${!pids[@]}"; do
        stop_one "${pids[$i]}" "$i"
    done
done

echo "Idle Syncwarden, ${seconds} s, side by side (wakeups: voluntary context switches; stop: median of ${stop_samples})"
printf '%-36s %14s %10s %17s %13s %8s %8s\n' executable "main wakeups/s" "main CPU %" "process wakeups/s" "process CPU %" threads "stop ms"
for i in "${!binaries[@]}"; do
    read -r mn mr an ar <<<"${idle[$i]}"
    awk -v name="${binaries[$i]}" -v t="$elapsed_ns" -v mn="$mn" -v mr="$mr" -v an="$an" -v ar="$ar" \
        -v stop="$(median <<<"${stop_ms[$i]}")" -v status="${exit_status[$i]:-0}" -v threads="${threads[$i]}" \
        'BEGIN { printf "%-36s %14.1f %10.3f %17.1f %13.3f %8d %8d%s\n", name, mr * 1e9 / t, mn * 100 / t, ar * 1e9 / t,
                 an * 100 / t, threads, stop, (status == 0 ? "" : "  (exit " status ")") }'
    echo "  stop ms, each: ${stop_ms[$i]}"
done
