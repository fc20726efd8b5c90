#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. under ctest, each test case isolated (own network and mount namespace),
#     so they run in parallel;
#  2. each test binary whole, in shuffled order, inside testing/isolated, so
#     that no case depends on what an earlier one left behind;
#  3. the settings store's, Syncwarden's and the plug-in engine's suites built
#     again under AddressSanitizer with UndefinedBehaviorSanitizer, and
#     Syncwarden's under ThreadSanitizer (build folders beside the main one).
# Every stage runs even when an earlier one fails; the script fails if any did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BEATWIRE_BUILD_DIR:-$root/build}
jobs=$(nproc)

# Suites built and run under AddressSanitizer and UndefinedBehaviorSanitizer.
# Left out, for reasons of the sanitizer itself:
#  - plugin_allocation_tests replaces the process's malloc and operator new
#    to count allocations, which AddressSanitizer must own;
#  - plugin_host_tests has Ardour load the plug-in, and an instrumented
#    plug-in cannot be loaded into an uninstrumented host.
asan_targets=(
    settings_tests
    status_block_tests syncwarden_protocol_tests syncwarden_process_tests syncwarden_session_tests
    plugin_tests plugin_editor_tests hostwindow_tests hostwindow_holder_tests
)
# Cases left out of that pass, by the start of their names (a pattern), for
# reasons of the sanitizer itself:
#  - NoSocketLosesTheCommandAndChangesTheSwitchesAnyway uses up every file
#    descriptor, and UndefinedBehaviorSanitizer's check of an object's dynamic
#    type needs a free one to probe memory: without it, every virtual call is
#    reported as a call on an object of the wrong type.
asan_excluded_cases=(
    'SyncSwitch\.NoSocketLosesTheCommandAndChangesTheSwitchesAnyway$'
)
# Syncwarden's suites under ThreadSanitizer; they run the instrumented
# Syncwarden that the test support builds with them.
tsan_targets=(status_block_tests syncwarden_protocol_tests syncwarden_process_tests syncwarden_session_tests)
# The only cases that a sanitizer pass runs again when they fail (up to three
# attempts), by the start of their names: those that check within
# microseconds where a second Link peer sees what Syncwarden committed (a
# start's beat at its time, a drift's shift, a stop's bar start). With both
# peers slowed down by the sanitizer, Link's measurement of the other peer's
# clock is off by 20 to 90 µs in some runs (measured: 3 runs in 85 under
# ThreadSanitizer, 1 in 85 under AddressSanitizer, so two attempts would still
# fail a pass now and then). They still run under the sanitizers, and a
# sanitizer's report in any attempt fails the pass.
link_timing_cases=(
    'Modes/ForcedStarts\.putTheCommandedBeatAtTheCommandedTime/'
    'Modes/DawStops\.pauseTheSessionAndForceTheBarStartOnlyWhenStartingInstantly/'
    'StartStop\.externalPeersModeRequestsTheBeatInPhaseWithThePeers$'
    'Drift\.'
    'FarIntoTheSong\.aStartHundredsOfMillionsOfBarsInPutsItsBeatInPhase$'
)

failed=()
timings=()
stage_start=$SECONDS
# Notes how long the stage that ends now took and whether it failed.
end_stage() {
    local name=$1 status=$2
    timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - stage_start)))")
    ((status == 0)) || failed+=("$name")
    stage_start=$SECONDS
}

"$root/scripts/install-deps.sh"
stage_start=$SECONDS
"$root/scripts/build.sh"
end_stage "main build" 0

status=0
(cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 300) || status=$?
end_stage "main ctest" "$status"

status=0
"$root/testing/run-whole-binaries" "$build" || status=$?
end_stage "whole-binary runs" "$status"

# The first line of every sanitizer's report.
sanitizer_report='ERROR: (AddressSanitizer|LeakSanitizer|ThreadSanitizer)|WARNING: ThreadSanitizer|runtime error:'

# Runs ctest in a sanitizer build, quietly: ctest's own summary line above
# stays the only one. Every case runs once, except the Link timing cases,
# which run apart and may run again. Any sanitizer report from any attempt of
# any case fails the pass, whether the case passed or not: AddressSanitizer,
# LeakSanitizer and ThreadSanitizer write theirs into files, one per process
# (so Syncwarden's own, whose output a test reads and may never show, count
# too); UndefinedBehaviorSanitizer ignores that setting in GCC's runtime and
# writes to standard error, which ctest keeps for every attempt in
# Testing/Temporary/LastTest.log (the test support passes Syncwarden's
# standard error on to the test's own). Prints one line per run, the output
# of every failing case and every report.
run_sanitized_ctest() {
    local name=$1 folder=$2 excluded=$3 timing=$4 status=0 run log selection
    local reports="$folder/sanitizer-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    local log_path="log_path=$reports/process"
    # Suites not built for this sanitizer are listed as *_NOT_BUILT.
    local skipped="_NOT_BUILT\$${excluded:+|^($excluded)}"
    for run in once timing; do
        log="$folder/ctest-$run.log"
        if [[ $run == once ]]; then
            selection=(--exclude-regex "$skipped|^($timing)")
        else
            selection=(--tests-regex "^($timing)" --exclude-regex "$skipped" --repeat until-pass:3)
        fi
        (cd "$folder" && ASAN_OPTIONS="$log_path" LSAN_OPTIONS="$LSAN_OPTIONS:$log_path" \
            TSAN_OPTIONS="$TSAN_OPTIONS:$log_path" \
            ctest --quiet --output-log "$log" --output-on-failure --parallel "$jobs" --timeout 600 "${selection[@]}") \
            || { status=$?; grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*:.*Passed' "$log" || true; }
        cp "$folder/Testing/Temporary/LastTest.log" "$reports/all-output-$run.log"
        sed -n "s/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/$name, $run: \2 cases, \1 failed/p" "$log"
    done
    echo "$name: $(grep -c 'Test *#[0-9]*:.*\*\*\*' "$folder/ctest-timing.log") failed attempts of Link timing cases"
    if grep -lEr "$sanitizer_report" "$reports" >"$reports.list"; then
        echo "$name: sanitizer reports in $(paste -sd ' ' "$reports.list"):"
        grep -hEr -A40 "$sanitizer_report" "$reports"
        status=1
    fi
    return "$status"
}

sanitizer_support="$root/testing/sanitizers"
export LSAN_OPTIONS="suppressions=$sanitizer_support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
timing=$(IFS='|' && echo "${link_timing_cases[*]}")

for sanitizer in address thread; do
    case $sanitizer in
    address)
        folder="$build-asan" name="ASan+UBSan" targets=("${asan_targets[@]}")
        excluded=$(IFS='|' && echo "${asan_excluded_cases[*]}")
        ;;
    thread)
        folder="$build-tsan" name="TSan" targets=("${tsan_targets[@]}") excluded=
        ;;
    esac
    status=0
    cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBEATWIRE_SANITIZER="$sanitizer" >/dev/null \
        && cmake --build "$folder" --parallel "$jobs" --target "${targets[@]}" || status=$?
    end_stage "$name build" "$status"
    if ((status == 0)); then
        run_sanitized_ctest "$name" "$folder" "$excluded" "$timing" || status=$?
        end_stage "$name ctest" "$status"
    fi
done

echo
echo "Time per stage:"
printf '  %s\n' "${timings[@]}"
if ((${#failed[@]})); then
    echo "FAILED stages: ${failed[*]}"
    exit 1
fi
echo "All stages passed."
