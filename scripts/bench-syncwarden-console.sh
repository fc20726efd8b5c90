#!/usr/bin/env bash
# Measures what Syncwarden's console costs under a steady stream of tempo
# datagrams ("BPM 120.00 <time>", 1000 a second), its console read through a
# pipe: CPU time and context switches of the whole process per datagram, from
# /proc, and the lag from send to the datagram's DATA line. Several
# executables (say one built before a change and one after) run side by side,
# each in a network namespace of its own with a sender of its own, for a few
# rounds; it prints each round, then the medians and each one's CPU against
# the first's. Usage (as root):
#   scripts/bench-syncwarden-console.sh [seconds (10)] [rounds (5)] [SYNCWARDEN...]
# Without executables it measures build/daemon/Syncwarden. Executables must lie
# outside /tmp, which each namespace has of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}
seconds=${1:-10}
rounds=${2:-5}
shift $(($# > 2 ? 2 : $#))
binaries=("$@")
"$root/scripts/build.sh" --target syncwarden_console_bench Syncwarden >/dev/null
if ((${#binaries[@]} == 0)); then
    binaries=("$build/daemon/Syncwarden")
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT
echo "Syncwarden's console, 1000 tempo datagrams/s for ${seconds} s, ${rounds} rounds side by side"
for round in $(seq "$rounds"); do
    pids=()
    for i in "${!binaries[@]}"; do
        "$root/testing/isolated" "$build/daemon/bench/syncwarden_console_bench" "${binaries[$i]}" 1000 "$seconds" \
            | sed "s/^/$i /" >>"$results" &
        pids+=($!)
    done
    wait "${pids[@]}"
    awk -v round="$round" -v names="${binaries[*]}" \
        'BEGIN { split(names, name, " ") } $0 ~ "^[0-9]+ " && ++line[$1] == round {
             printf "round %d  %-44s %s\n", round, name[$1 + 1], substr($0, index($0, " ") + 1) }' "$results"
done

# Medians per executable, and CPU per datagram against the first one's.
awk -v names="${binaries[*]}" '
    function median(values, count,    i, j, swap) {
        for (i = 2; i <= count; i++)
            for (j = i; j > 1 && values[j - 1] > values[j]; j--) { swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap }
        return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
    }
    BEGIN { count = split(names, name, " ") }
    {
        n = ++rounds[$1]
        for (f = 2; f < NF; f += 2) {
            if ($f == "cpu_us_per_datagram") cpu[$1, n] = $(f + 1)
            if ($f == "switches_per_datagram") switches[$1, n] = $(f + 1)
            if ($f == "lag_us_median") lag[$1, n] = $(f + 1)
            if ($f == "handled") handled[$1] += $(f + 1)
            if ($f == "sent") sent[$1] += $(f + 1)
        }
    }
    END {
        printf "\n%-44s %12s %16s %16s %16s %14s\n", "median of the rounds", "CPU us/dgram", "switches/dgram", "send->line us", "handled/sent", "CPU vs first"
        for (b = 0; b < count; b++) {
            for (r = 1; r <= rounds[b]; r++) { c[r] = cpu[b, r]; s[r] = switches[b, r]; l[r] = lag[b, r] }
            m = median(c, rounds[b])
            if (b == 0) first = m
            printf "%-44s %12.1f %16.2f %16.0f %9d/%-6d %13.2fx\n", name[b + 1], m, median(s, rounds[b]), median(l, rounds[b]),
                handled[b], sent[b], m / first
        }
    }' "$results"
