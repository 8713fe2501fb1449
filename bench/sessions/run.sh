#!/bin/sh
# Sessions through a real flashing manager and the controller simulators, at
# the 100 ms poll interval: the program's own CPU per device-minute, its peak
# threads and memory, the delay from a controller's final status to the
# session's end, the time to see an unplug, and open files after many
# sessions in a row. One line per figure, with its goal.
#
#   bench/sessions/run.sh [BUILD_DIR]     (default: build; a build without
#                                          sanitizers gives the real figures)
set -eu
build=${1:-build}
bench="$build/tests/core/sessions/manager/bench/bench_sessions"
ninja -C "$build" bench_sessions >/dev/null
polls=${POLLS:-100}        # 100 polls at 100 ms: a 10 s job
sessions=${SESSIONS:-200}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for devices in 1 8 32 64; do
    "$bench" parallel "$devices" "$polls" >"$out/$devices" 2>/dev/null || echo "devices $devices: run failed"
done
"$bench" serial "$sessions" >"$out/serial" 2>/dev/null || echo "serial run failed"

field() { awk -v k="$2" '$1 == k { print $2 }' "$out/$1"; }

for devices in 1 8 32 64; do
    printf '%2d devices: all finished %s, cpu %s s per device-minute, peak threads %s, peak rss %s KiB, median end delay %s ms, median unplug detection %s ms\n' \
        "$devices" "$(field $devices all_finished)" "$(field $devices cpu_seconds_per_device_minute)" \
        "$(field $devices peak_threads)" "$(field $devices peak_rss_kib)" \
        "$(field $devices median_end_delay_ms)" "$(field $devices median_unplug_detect_ms)"
done
cpu8=$(field 8 cpu_seconds_per_device_minute)
cpu64=$(field 64 cpu_seconds_per_device_minute)
echo "cpu per device, 64 vs 8 devices: $(awk -v a="$cpu64" -v b="$cpu8" 'BEGIN { printf "%.2f", a / b }') (goal: about 1 or less)"
echo "median end-of-job delay at 64 devices: $(field 64 median_end_delay_ms) ms (goal: under 250 ms, 2.5 poll intervals)"
awk '$1 == "sessions" { printf "%s of %s sessions in a row finished\n", $2, $4 }
     $1 == "open_files" { printf "open files: %s before any session, %s after a first manager, %s after the run (goal: back to the second)\n", $3, $5, $7 }' \
    "$out/serial"
