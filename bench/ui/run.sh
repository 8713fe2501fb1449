#!/bin/sh
# The screens: time to the first frame of the first screen and memory after
# 20 rounds of the whole road, against a bare QQmlApplicationEngine with an
# empty Material window measured in the same run. One line per figure.
#
#   bench/ui/run.sh [BUILD_DIR]     (default: build; a build without
#                                    sanitizers gives the real figures)
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
ninja -C "$build" vantrel-ui-driver vantrel-bare-window device-controller-sim flash-controller-sim >/dev/null
cd "$repo/bench/ui"
VANTREL_UI_DRIVER="$build/tests/ui/vantrel-ui-driver" VANTREL_BARE_WINDOW="$build/tests/ui/vantrel-bare-window" \
VANTREL_SIM_DIR="$build/sim" LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    /usr/bin/python3 bench.py 2>&1 | grep -E "^(first frame|rss after|FAIL|Error|AssertionError)"
