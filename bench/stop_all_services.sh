#!/bin/sh
# Stopping controllers that misbehave, one line per figure:
# - stopAllServices alone for 1, 16 and 64 local controllers that ignore
#   SIGTERM, and the ratios against N=1;
# - a quit of the real flashing manager (shutdown and destruction) with 1, 16
#   and 64 running flash controllers that ignore SIGTERM, the ratio N=64/N=1
#   (goal: under 1.5), with one hung flash controller and with a hung device
#   controller (goal for each: within its stop bound; no process left).
# The quit of the whole program, SIGTERM to exit, is bench/quit/run.sh.
# Usage: bench/stop_all_services.sh [build dir]   (default: build-svc beside this script's parent)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build-svc"}
bench="$build/tests/svc/bench_stop_all_services"
helper="$build/tests/svc/svc_helper"
quit="$build/tests/core/sessions/manager/bench/bench_quit_manager"
for program in "$bench" "$helper" "$quit"; do
    [ -x "$program" ] || { echo "build bench_stop_all_services, svc_helper and bench_quit_manager in $build first" >&2; exit 1; }
done

export QT_LOGGING_RULES="*.info=false"
# A sanitizer build checks leaks as the tests do.
export LSAN_OPTIONS="suppressions=$here/../tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

stop() { "$bench" "$helper" "$1" 2>/dev/null | cut -d' ' -f2; }
one=$(stop 1)
sixteen=$(stop 16)
sixtyfour=$(stop 64)
echo "stopAllServices N=1: $one ms"
echo "stopAllServices N=16: $sixteen ms"
echo "stopAllServices N=64: $sixtyfour ms"
awk -v a="$sixteen" -v b="$one" 'BEGIN { printf "ratio N=16/N=1: %.2f\n", a / b }'
awk -v a="$sixtyfour" -v b="$one" 'BEGIN { printf "ratio N=64/N=1: %.2f\n", a / b }'

# "<case> <ms> <processes left>"
quit_case() { "$quit" "$@" 2>/dev/null | tail -n 1; }
report() { echo "$1" | awk -v label="$2" '{ printf "%s: %s ms, %s processes left\n", label, $2, $3 }'; }
q1=$(quit_case deaf 1)
q16=$(quit_case deaf 16)
q64=$(quit_case deaf 64)
report "$q1" "quit, 1 flash controller ignoring SIGTERM"
report "$q16" "quit, 16 flash controllers ignoring SIGTERM"
report "$q64" "quit, 64 flash controllers ignoring SIGTERM"
awk -v a="$(echo "$q64" | cut -d' ' -f2)" -v b="$(echo "$q1" | cut -d' ' -f2)" \
    'BEGIN { printf "quit ratio N=64/N=1: %.2f (goal < 1.5)\n", a / b }'
report "$(quit_case hung-flash)" "quit, hung flash controller"
report "$(quit_case hung-device)" "quit, hung device controller"
