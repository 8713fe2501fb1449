#!/usr/bin/env bash
# Writes the same image onto the same target with diskpour and with dd, in one
# run, and prints throughput ratios and diskpour's peak memory.
#
#   bench/diskpour/bench.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR is a build tree (best without sanitizers) that holds
# tests/flasher/diskpour_testbuild and tests/flasher/diskpour_flash_client:
# the test build of diskpour, whose device roots can point at a fake USB disk,
# is the only one that may write to a file. Nothing is built here.
# WORK_DIR (default: a new directory under /var/tmp) must be on a file system
# that takes O_DIRECT. As root the target is also a loop device over a file.
#
# Environment: SIZE_MIB (1024), RSS_SIZE_MIB (4096), RUNS (3), CACHE (warm, or
# cold: the image is dropped from the page cache before every run).
set -euo pipefail

build=${1:?usage: bench.sh BUILD_DIR [WORK_DIR]}
diskpour=$build/tests/flasher/diskpour_testbuild
client=$build/tests/flasher/diskpour_flash_client
size_mib=${SIZE_MIB:-1024}
rss_size_mib=${RSS_SIZE_MIB:-4096}
runs=${RUNS:-3}
vendor=${DISKPOUR_VENDOR_ID:-0x3a5e}

for tool in "$diskpour" "$client"; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
command -v dd >/dev/null && [ -x /usr/bin/time ] || { echo "needs dd and /usr/bin/time" >&2; exit 1; }

made_work=
if [ -n "${2:-}" ]; then
    work=$2
    mkdir -p "$work"
else
    work=$(mktemp -d /var/tmp/diskpour-bench.XXXXXX)
    made_work=1
fi
loop=
cleanup() {
    [ -n "$loop" ] && losetup --detach "$loop" 2>/dev/null || true
    rm -rf "$work/fake" "$work"/*.img "$work"/*.bin "$work/rss.txt"
    [ -n "$made_work" ] && rmdir "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Image, file target and loop backing of SIZE_MIB each, and the sparse big image.
need_mib=$(( size_mib * 3 + 64 ))
free_mib=$(( $(df --output=avail -k "$work" | tail -1) / 1024 ))
if [ "$free_mib" -lt "$need_mib" ]; then
    echo "not enough free space in $work: ${free_mib} MiB, need ${need_mib} MiB" >&2
    exit 1
fi

image=$work/image.img
big=$work/big.img
dd if=/dev/urandom of="$image" bs=1M count="$size_mib" status=none
truncate -s "${rss_size_mib}M" "$big"

# fake_disk NAME TARGET MAJOR:MINOR: a USB disk at port 1-2.4 whose node is TARGET.
fake_disk() {
    local root=$work/fake
    rm -rf "$root"
    local usb=$root/sys/devices/pci0000:00/usb1/1-2.4
    mkdir -p "$usb/1-2.4:1.0/block/$1" "$root/sys/block" "$root/dev"
    printf '%04x\n' "$vendor" >"$usb/idVendor"
    echo 0001 >"$usb/idProduct"
    echo 1 >"$usb/busnum"
    echo 2.4 >"$usb/devpath"
    echo "$3" >"$usb/1-2.4:1.0/block/$1/dev"
    ln -s "$usb/1-2.4:1.0/block/$1" "$root/sys/block/$1"
    ln -s "$2" "$root/dev/$1"
    : >"$root/mountinfo"
}

now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }
# CACHE=cold drops the image from the page cache before every run.
evict() { [ "${CACHE:-warm}" != cold ] || dd if="$1" iflag=nocache count=0 status=none; }

# run_diskpour IMAGE: seconds of one Flash; peak RSS (KiB) in $work/rss.txt.
run_diskpour() {
    local log=$work/fake/flasher.log
    rm -f "$log"
    DISKPOUR_TEST_SYSFS=$work/fake/sys DISKPOUR_TEST_DEV=$work/fake/dev \
    DISKPOUR_TEST_MOUNTINFO=$work/fake/mountinfo \
        /usr/bin/time -f %M -o "$work/rss.txt" \
        "$diskpour" --parent $$ --listen 127.0.0.1:0 --logfile "$log" 2>/dev/null &
    local pid=$!
    local address=
    for _ in $(seq 200); do
        address=$(sed -n 's/.*Starting Flasher service on \([^ ]*\) port.*/\1/p' "$log" 2>/dev/null | tr -d '"' || true)
        [ -n "$address" ] && break
        sleep 0.05
    done
    [ -n "$address" ] || { echo "diskpour did not start" >&2; kill $pid; exit 1; }
    local answer
    evict "$1"
    answer=$("$client" "$address" 1-2.4 "$1" shutdown) || { echo "flash failed: $answer" >&2; exit 1; }
    wait $pid
    # The Flash call alone: search, open, copy, flush, close.
    echo "$answer" | sed -n 's/^seconds //p'
}

# run_dd ARGS...: seconds of one dd run.
run_dd() {
    local start end
    evict "$image"
    start=$(now)
    dd "$@" status=none
    end=$(now)
    calc "$end - $start"
}

best() { sort -g | head -1; }

# diskpour's chunk for an image of BYTES: a hundredth, in whole 4096-byte
# pages, within 64 KiB and 4 MiB (FlasherSettings::chunkSizeFor).
chunk_for() {
    local chunk=$(( $1 / 100 / 4096 * 4096 ))
    [ "$chunk" -lt 65536 ] && chunk=65536
    [ "$chunk" -gt $(( 4 << 20 )) ] && chunk=$(( 4 << 20 ))
    echo "$chunk"
}
chunk=$(chunk_for $(( size_mib << 20 )))

# bench_target LABEL TARGET DEVNUM
bench_target() {
    local label=$1 target=$2 devnum=$3
    fake_disk sdz "$target" "$devnum"
    # One untimed pass first, so that no tool pays for a cold target.
    run_dd if="$image" of="$target" bs=4M oflag=direct conv=fsync,notrunc >/dev/null
    local t_pour=() t_same=() t_best=() t_small=()
    for run in $(seq "$runs"); do
        # Each round in another order, so that none always follows the same one.
        for step in 0 1 2 3; do
            case $(( (step + run) % 4 )) in
            0) t_pour+=("$(run_diskpour "$image")") ;;
            1) t_same+=("$(run_dd if="$image" of="$target" bs="$chunk" oflag=direct,sync conv=notrunc)") ;;
            2) t_best+=("$(run_dd if="$image" of="$target" bs=4M oflag=direct conv=fsync,notrunc)") ;;
            3) t_small+=("$(run_dd if="$image" of="$target" bs=64K oflag=direct,sync conv=notrunc)") ;;
            esac
        done
    done
    local pour same best4m small
    pour=$(printf '%s\n' "${t_pour[@]}" | best)
    same=$(printf '%s\n' "${t_same[@]}" | best)
    best4m=$(printf '%s\n' "${t_best[@]}" | best)
    small=$(printf '%s\n' "${t_small[@]}" | best)
    printf '%s: diskpour %.1f MiB/s, dd bs=%d direct,sync %.1f MiB/s, dd bs=4M direct+fsync %.1f MiB/s, dd bs=64K direct,sync %.1f MiB/s\n' \
        "$label" "$(calc "$size_mib / $pour")" "$chunk" "$(calc "$size_mib / $same")" \
        "$(calc "$size_mib / $best4m")" "$(calc "$size_mib / $small")"
    printf '%s: throughput diskpour / dd(bs=%d,direct,sync) = %.2f  (goal >= 0.90)\n' \
        "$label" "$chunk" "$(calc "$same / $pour")"
    printf '%s: for information, diskpour / dd(4M,direct,fsync) = %.2f\n' "$label" "$(calc "$best4m / $pour")"
    printf '%s: for information, diskpour / dd(64K,direct,sync) = %.2f\n' "$label" "$(calc "$small / $pour")"
}

echo "image ${size_mib} MiB, diskpour chunk ${chunk} bytes, ${CACHE:-warm} cache, best of ${runs} rounds, work dir $work"

file_target=$work/target.bin
dd if=/dev/zero of="$file_target" bs=4M count=$(( size_mib / 4 + 1 )) conv=fsync status=none
bench_target "file" "$file_target" "259:999"

# Peak memory must not grow with the image: same target, 1x and 4x the size.
fake_disk sdz "$file_target" "259:999"
run_diskpour "$image" >/dev/null
rss_small=$(cat "$work/rss.txt")
truncate -s "${rss_size_mib}M" "$file_target"
run_diskpour "$big" >/dev/null
rss_big=$(cat "$work/rss.txt")
printf 'peak RSS: %d KiB for %d MiB, %d KiB for %d MiB, ratio %.2f\n' \
    "$rss_small" "$size_mib" "$rss_big" "$rss_size_mib" "$(calc "$rss_big / $rss_small")"
rm -f "$file_target" "$big"

if [ "$(id -u)" -eq 0 ]; then
    backing=$work/loop.bin
    dd if=/dev/zero of="$backing" bs=4M count=$(( size_mib / 4 + 1 )) conv=fsync status=none
    if loop=$(losetup --find --show "$backing" 2>/dev/null); then
        bench_target "loop" "$loop" "$(cat "/sys/class/block/$(basename "$loop")/dev")"
    else
        loop=
        echo "loop: skipped, losetup failed"
    fi
else
    echo "loop: skipped, needs root"
fi
