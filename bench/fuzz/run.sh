#!/usr/bin/env bash
# Builds every fuzz harness and runs them side by side, each for SECONDS, at
# most one per core (FUZZ_JOBS lowers that; FUZZ_ONLY picks harnesses), then prints per harness the
# executions, the coverage reached and what was found.
# Usage: bench/fuzz/run.sh SECONDS [WORK_DIR]
# Each harness starts from a copy of its committed corpus (tests/fuzz/corpus);
# what it adds, its log and any crash, hang or out-of-memory input stay in
# WORK_DIR (default: a new directory under /tmp) for a look afterwards.
set -euo pipefail

seconds=${1:?usage: bench/fuzz/run.sh SECONDS [WORK_DIR]}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${VANTREL_FUZZ_BUILD_DIR:-$repo/build/fuzz}
work=${2:-$(mktemp -d /tmp/vantrel-fuzz.XXXXXX)}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$cores}
[ "$jobs" -le "$cores" ] || jobs=$cores

bash "$repo/scripts/fuzz-build.sh" "$jobs" >/dev/null

# Leaks count as findings unless the caller's options say otherwise.
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Harnesses whose parser leaks inside Qt ask for whole stacks themselves
# (WHOLE_STACKS in tests/fuzz/CMakeLists.txt); the others keep their speed.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}
export QT_QPA_PLATFORM=offscreen

# FUZZ_ONLY="a b" runs only those harnesses.
names=()
for corpus in "$repo"/tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    if [ -z "${FUZZ_ONLY:-}" ] || [[ " $FUZZ_ONLY " == *" $name "* ]]; then
        names+=("$name")
    fi
done

run_one() {
    local name=$1
    mkdir -p "$work/$name/corpus" "$work/$name/found"
    cp -n "$repo/tests/fuzz/corpus/$name/"* "$work/$name/corpus/" 2>/dev/null || true
    # A crash ends the run: its input is what matters.
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
        -malloc_limit_mb=512 -print_final_stats=1 -artifact_prefix="$work/$name/found/" \
        "$work/$name/corpus" >"$work/$name/log" 2>&1 || true
}

echo "fuzzing ${#names[@]} harnesses for $seconds s each, $jobs at a time, in $work"
running=0
for name in "${names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done
wait || true

count() { find "$work/$1/found" -maxdepth 1 -name "$2-*" | wc -l; }
printf '%-16s %12s %10s %8s %8s %8s %6s %6s %6s\n' harness executions exec/s cov ft corpus crash hang oom
total=0
for name in "${names[@]}"; do
    log="$work/$name/log"
    # The last status line ("#N ... cov: C ft: F corp: K/...") has the figures;
    # the final stats give the executions when the run was not cut short.
    runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log" | tail -n 1)
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    [ -n "$runs" ] || runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$status")
    speed=$(awk '/stat::average_exec_per_sec/ { print $2 }' "$log" | tail -n 1)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
    corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$status")
    crashes=$(( $(count "$name" crash) + $(count "$name" leak) ))
    hangs=$(count "$name" timeout)
    ooms=$(count "$name" oom)
    total=$((total + crashes + hangs + ooms))
    printf '%-16s %12s %10s %8s %8s %8s %6s %6s %6s\n' "$name" "${runs:-?}" "${speed:-?}" "${cov:-?}" \
        "${ft:-?}" "${corp:-?}" "$crashes" "$hangs" "$ooms"
done
echo "findings: $total (crash counts leaks too; inputs in $work/<harness>/found)"
