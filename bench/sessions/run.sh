#!/bin/sh
# Sessions through a real flashing manager and the controller simulators:
# the program's own CPU per device-minute, its peak threads and memory, the
# delay from a controller's final status to the session's end, the time to
# see an unplug, and open files after many sessions in a row.
#
#   bench/sessions/run.sh [BUILD_DIR]      (default: build; a build without
#                                           sanitizers gives the real figures)
set -eu
build=${1:-build}
bench="$build/tests/manager/bench/bench_sessions"
ninja -C "$build" bench_sessions >/dev/null
polls=${POLLS:-100}   # 100 polls at 100 ms: a 10 s job

echo "# parallel rounds, jobs of $polls polls"
for devices in 1 8 32 64; do
    "$bench" parallel "$devices" "$polls" 2>/dev/null | tr '\n' ' '
    echo
done
echo "# ${SESSIONS:-200} one-device sessions in a row, then the manager destroyed"
"$bench" serial "${SESSIONS:-200}" 2>/dev/null | tr '\n' ' '
echo
