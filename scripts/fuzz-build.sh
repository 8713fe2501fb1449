#!/usr/bin/env bash
# Configures and builds the fuzz harnesses (clang-14, libFuzzer, ASan, UBSan)
# in their own build directory: $VANTREL_FUZZ_BUILD_DIR, default build/fuzz.
# Usage: scripts/fuzz-build.sh [JOBS]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_FUZZ_BUILD_DIR:-$repo/build/fuzz}
jobs=${1:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVANTREL_FUZZ=ON -DVANTREL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target vantrel_fuzzers
