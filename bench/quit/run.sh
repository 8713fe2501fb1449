#!/bin/sh
# The quit as a person sees it, SIGTERM to the process's exit, with the
# controller simulators: nothing pending, 16 jobs running, one hung status
# poll, one hung finished-device report to a remote device controller. One
# line per case with its teardown share (the end of the stop to the exit).
#
#   bench/quit/run.sh [BUILD_DIR]     (default: build/release; configure it
#                                      with -DCMAKE_BUILD_TYPE=Release
#                                      -DVANTREL_SANITIZE=OFF)
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build/release}" && pwd)
ninja -C "$build" vantrel-ui-driver vantrel-bare-window device-controller-sim flash-controller-sim >/dev/null
cd "$repo/bench/quit"
VANTREL_UI_DRIVER="$build/tests/ui/vantrel-ui-driver" VANTREL_BARE_WINDOW="$build/tests/ui/vantrel-bare-window" \
VANTREL_SIM_DIR="$build/sim" PYTHONDONTWRITEBYTECODE=1 \
LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    /usr/bin/python3 bench.py 2>&1 | grep -E "^(quit|reference|  [+-]|FAIL|ERROR|Error|AssertionError|Traceback|  File)"
