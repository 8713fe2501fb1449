#!/bin/sh
# Time taken by stopAllServices for 1 and 16 local controllers that ignore
# SIGTERM, and the ratio of the two.
# Usage: bench/stop_all_services.sh [build dir]   (default: build-svc beside this script's parent)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build-svc"}
bench="$build/tests/svc/bench_stop_all_services"
helper="$build/tests/svc/svc_helper"
[ -x "$bench" ] && [ -x "$helper" ] || { echo "build bench_stop_all_services and svc_helper in $build first" >&2; exit 1; }

export QT_LOGGING_RULES="servicemanager.info=false"
one=$(ASAN_OPTIONS=detect_leaks=0 "$bench" "$helper" 1 2>/dev/null | cut -d' ' -f2)
sixteen=$(ASAN_OPTIONS=detect_leaks=0 "$bench" "$helper" 16 2>/dev/null | cut -d' ' -f2)
echo "stopAllServices N=1: $one ms"
echo "stopAllServices N=16: $sixteen ms"
awk -v a="$sixteen" -v b="$one" 'BEGIN { printf "ratio N=16/N=1: %.2f\n", a / b }'
