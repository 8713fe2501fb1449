#!/usr/bin/env bash
# Builds the fuzz harnesses and runs each once over every input of its
# committed corpus (tests/fuzz/corpus/<harness>), so that a fixed fault cannot
# come back. Fails when any input crashes, hangs or leaks.
#
# The seeds named valid-* run once more with VANTREL_FUZZ_EXPECT_VALID=1: the
# harness must show that its parser took each of them, so a harness that has
# stopped reaching its parser fails here. Every corpus needs one, and every
# harness built needs a corpus.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_FUZZ_BUILD_DIR:-$repo/build/fuzz}

bash "$repo/scripts/fuzz-build.sh" "${1:-$(nproc)}"

# Leaks count as findings unless the caller's options say otherwise. Qt has
# no frame pointers: only the slow unwinder sees the Qt functions that the
# suppressions name.
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}
export QT_QPA_PLATFORM=offscreen

artifacts=$(mktemp -d)
trap 'rm -rf "$artifacts"' EXIT
failed=()

# run_inputs <name> <what> <harness arguments>...: the harness's log is shown
# only when it fails.
run_inputs() {
    local name=$1 what=$2 log
    shift 2
    log=$(mktemp)
    if "$@" >"$log" 2>&1; then
        rm -f "$log"
        return 0
    fi
    echo "fuzz replay $name: $what FAILED" >&2
    tail -n 60 "$log" >&2
    rm -f "$log"
    return 1
}

for corpus in "$repo"/tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    harness="$build/tests/fuzz/fuzz_$name"
    valid=("$corpus"valid-*)
    if [ ! -x "$harness" ]; then
        echo "fuzz replay $name: FAILED, no harness $harness" >&2
        failed+=("$name")
        continue
    fi
    if [ ! -e "${valid[0]}" ]; then
        echo "fuzz replay $name: FAILED, no valid-* seed shows that the harness reaches its parser" >&2
        failed+=("$name")
        continue
    fi
    options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$artifacts/$name-")
    if run_inputs "$name" "replay" "$harness" -runs=0 "${options[@]}" "$corpus" &&
        run_inputs "$name" "valid seeds" env VANTREL_FUZZ_EXPECT_VALID=1 "$harness" "${options[@]}" "${valid[@]}"; then
        echo "fuzz replay $name: $(ls "$corpus" | wc -l) inputs, ${#valid[@]} valid seeds taken, ok"
    else
        failed+=("$name")
    fi
done

for harness in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$harness" ] && [ -x "$harness" ] || continue
    name=${harness##*/fuzz_}
    if [ ! -d "$repo/tests/fuzz/corpus/$name" ]; then
        echo "fuzz replay $name: FAILED, the harness has no corpus in tests/fuzz/corpus/$name" >&2
        failed+=("$name")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz replay failed for: ${failed[*]}" >&2
    exit 1
fi
