#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each once over every input of its
# committed corpus (tests/fuzz/corpus/<harness>), so that a fixed fault cannot
# come back. Fails when any input crashes, hangs or leaks.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_FUZZ_BUILD_DIR:-$repo/build/fuzz}

bash "$repo/scripts/fuzz-build.sh" "${1:-$(nproc)}"

# Leaks count as findings unless the caller's options say otherwise. Qt has
# no frame pointers: only the slow unwinder sees the Qt functions that the
# suppressions name.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}
export QT_QPA_PLATFORM=offscreen

artifacts=$(mktemp -d)
trap 'rm -rf "$artifacts"' EXIT
failed=()
for corpus in "$repo"/tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    harness="$build/tests/fuzz/fuzz_$name"
    log=$(mktemp)
    if "$harness" -runs=0 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
            -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
        echo "fuzz replay $name: $(ls "$corpus" | wc -l) inputs, ok"
    else
        echo "fuzz replay $name: FAILED" >&2
        tail -n 60 "$log" >&2
        failed+=("$name")
    fi
    rm -f "$log"
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz replay failed for: ${failed[*]}" >&2
    exit 1
fi
