#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then replays the fuzz
# corpora in a clang build (scripts/fuzz-replay.sh).
#
# As root, programs that refuse root (vantrel) are run by the tests as an
# unprivileged user made here.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_TEST_BUILD_DIR:-$repo/build/tests}
jobs=$(nproc)

bash "$repo/scripts/install-deps.sh"

cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_TESTS=ON -DVANTREL_WERROR=ON
cmake --build "$build" -j "$jobs"
# Every include stays inside the link graph.
python3 "$repo/scripts/check-includes.py" "$build"

if [ "$(id -u)" -eq 0 ]; then
    export VANTREL_TEST_USER=${VANTREL_TEST_USER:-vantrel-test}
    id -u "$VANTREL_TEST_USER" >/dev/null 2>&1 ||
        useradd --system --no-create-home --shell /usr/sbin/nologin "$VANTREL_TEST_USER"
fi
bash "$repo/scripts/clear-stale-ipc.sh"

caller_asan_options=${ASAN_OPTIONS-}
caller_lsan_options=${LSAN_OPTIONS-}
# Leaks are checked, with the known ones of outside libraries suppressed.
# What the caller set is kept and, coming last, wins over these defaults.
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@")

# Every committed fuzz input once more, in a clang build of its own.
ASAN_OPTIONS=$caller_asan_options LSAN_OPTIONS=$caller_lsan_options VANTREL_FUZZ_BUILD_DIR=${VANTREL_FUZZ_BUILD_DIR:-$(dirname "$build")/fuzz} \
    bash "$repo/scripts/fuzz-replay.sh" "$jobs"
