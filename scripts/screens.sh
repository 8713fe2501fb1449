#!/usr/bin/env bash
# Takes the pictures of the screens that the README shows: runs the ui tests at
# 1280x1024 on the demo road (the demo's settings, its firmware and download
# link) and copies six of their shots into docs/screens/. Not part of CI; needs
# a test build (scripts/test.sh makes one).
# Usage: scripts/screens.sh [build dir]   (default: $VANTREL_TEST_BUILD_DIR or build/tests)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${VANTREL_TEST_BUILD_DIR:-$repo/build/tests}}
build=$(cd "$build" && pwd)
if [ ! -x "$build/tests/ui/vantrel-ui-driver" ]; then
    echo "screens.sh: no ui driver in $build; build the tests first (scripts/test.sh)" >&2
    exit 1
fi

size=1280x1024
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
status=0
# Each test in a process (and an X server) of its own; Qt picks its scene
# graph (Mesa's GL under Xvfb) as on the demo's desktop. The sanitizers' slow
# unwinding deadlocks in Mesa's JIT, and leaks are not what is looked at here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=1:detect_leaks=0"
for test in FirstScreen.test_remembered_model_and_list \
            Connection.test_guide_and_a_device_reporting_another_model \
            Flashing.test_successful_flash_shows_every_state; do
    (cd "$repo/tests/ui" && env VANTREL_UI_DEMO_SETTINGS=1 VANTREL_TEST_QUICK_BACKEND= VANTREL_TEST_SCREEN=$size \
        VANTREL_UI_DRIVER="$build/tests/ui/vantrel-ui-driver" VANTREL_SIM_DIR="$build/sim" \
        VANTREL_UI_ARTIFACTS="$shots" PYTHONDONTWRITEBYTECODE=1 \
        /usr/bin/python3 -m unittest "test_screens.$test") || status=$?
done

target="$repo/docs/screens"
mkdir -p "$target"
copy() {
    if [ -f "$shots/$1" ]; then
        cp "$shots/$1" "$target/$2"
        echo "docs/screens/$2"
    else
        echo "screens.sh: no shot $1" >&2
        status=1
    fi
}
copy test_remembered_model_and_list-01-model-7.png model.png
copy test_guide_and_a_device_reporting_another_model-01-searching.png searching.png
copy test_successful_flash_shows_every_state-01-firmware-offer.png firmware-offer.png
copy test_successful_flash_shows_every_state-02-firmware-selected.png firmware-ready.png
copy test_successful_flash_shows_every_state-03-flashing.png flashing.png
copy test_successful_flash_shows_every_state-04-success.png success.png
exit "$status"
