#!/bin/sh
# Firmware building blocks against the reference tools, measured in the same
# run on the same files: one line per figure, "ours / reference" (below 1.00
# means faster than the reference).
# Usage: bench/firmware/run.sh BUILD_DIR [WORK_DIR]
# BUILD_DIR holds tests/core/firmware/bench_firmware (an unsanitised release build
# gives the meaningful figures). WORK_DIR needs about 5 GiB free (default: a
# new directory under /tmp). BENCH_ROUNDS (default 3) sets the rounds of the
# download and many-entry figures; BENCH_ONLY=download or BENCH_ONLY=entries
# runs those figures alone.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bench="${1:?build dir}/tests/core/firmware/bench_firmware"
[ -x "$bench" ] || { echo "build bench_firmware in $1 first" >&2; exit 1; }
work=${2:-$(mktemp -d /tmp/vantrel-bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

need_kib=$((5 * 1024 * 1024))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge "$need_kib" ] || { echo "need 5 GiB free in $work, have $((free_kib / 1024)) MiB" >&2; exit 1; }

now() { date +%s%N; }
ms_of() { start=$(now); "$@" >/dev/null 2>&1; echo $(( ($(now) - start) / 1000000 )); }
ours() { "$bench" "$@" 2>/dev/null | cut -d' ' -f1; }
ratio() { awk -v a="$2" -v b="$3" -v name="$1" 'BEGIN { if (b < 1) b = 1; printf "%s: %d ms vs %d ms, ratio %.2f\n", name, a, b, a / b }'; }

rounds=${BENCH_ROUNDS:-3}
median() { printf '%s\n' $1 | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

if [ -z "${BENCH_ONLY:-}" ]; then
# 1 GiB of real data (not sparse) for the full digest.
dd if=/dev/urandom of="$work/full.img" bs=1M count=1024 status=none
cat "$work/full.img" >/dev/null  # warm the page cache for both sides
ratio "full MD5 1 GiB vs md5sum" "$(ours md5 "$work/full.img")" "$(ms_of md5sum "$work/full.img")"

# Sampled digest: the cost must not grow with the file size.
truncate -s 1G "$work/sparse1.img"
truncate -s 8G "$work/sparse8.img"
s1=$(ours sampled "$work/sparse1.img")
s8=$(ours sampled "$work/sparse8.img")
ratio "sampled MD5 8 GiB vs 1 GiB sparse" "$s8" "$s1"

# Extraction and compression of a 256 MiB image, half random and half zeros.
mkdir -p "$work/tree"
head -c 134217728 "$work/full.img" >"$work/tree/image.img"
head -c 134217728 /dev/zero >>"$work/tree/image.img"
(cd "$work/tree" && zip -q -6 "$work/ref.zip" image.img)
ratio "extract vs unzip -o" "$(ours extract "$work/ref.zip" "$work/ours-out")" \
    "$(ms_of unzip -q -o "$work/ref.zip" -d "$work/unzip-out")"
ratio "compress vs zip -r -6" "$(ours compress "$work/tree" "$work/ours.zip")" \
    "$(cd "$work/tree" && ms_of zip -q -r -6 "$work/zip.zip" .)"

# Peak memory does not grow with the input: the same steps on 1 GiB and on
# 3 GiB of zeros (sparse where read, below the zip32 limit). Needs 3 GiB more
# for the larger extraction; the download files go first.
rm -rf "$work/ours-out" "$work/unzip-out"
peak_kib() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n1; }
for size in 1 3; do
    mkdir -p "$work/rss$size"
    truncate -s "${size}G" "$work/rss$size/zeros.img"
    eval "md5_$size=\$(peak_kib \"\$bench\" md5 \"\$work/rss$size/zeros.img\")"
    eval "compress_$size=\$(peak_kib \"\$bench\" compress \"\$work/rss$size\" \"\$work/rss$size.zip\")"
    eval "extract_$size=\$(peak_kib \"\$bench\" extract \"\$work/rss$size.zip\" \"\$work/rss$size-out\")"
    rm -rf "$work/rss$size-out" "$work/rss$size"
done
for step in md5 compress extract; do
    eval "a=\$${step}_1 b=\$${step}_3"
    awk -v name="$step" -v a="$a" -v b="$b" \
        'BEGIN { printf "peak RSS %s 3 GiB vs 1 GiB: %d KiB vs %d KiB, ratio %.2f\n", name, b, a, b / a }'
done
rm -rf "$work"/rss*
fi

if [ -z "${BENCH_ONLY:-}" ] || [ "$BENCH_ONLY" = entries ]; then
# The cost per entry: a log export of 10,000 files of about 2 KB (100 run
# directories) and the extraction of an archive of 100,000 small entries, each
# side into a fresh place, the order rotated per round, the median taken.
/usr/bin/python3 - "$work" <<'PY'
import os, random, sys
work = sys.argv[1]
r = random.Random(1)
words = [b"status", b"device", b"flash", b"port", b"ok", b"error", b"0x1f", b"progress"]
def text(size):
    out = bytearray()
    while len(out) < size:
        out += r.choice(words) + b" " + str(r.randrange(100000)).encode() + b"\n"
    return bytes(out[:size])
for run in range(100):
    os.makedirs("%s/logs/run%03d" % (work, run))
    for n in range(100):
        open("%s/logs/run%03d/flasher%03d.log" % (work, run, n), "wb").write(text(r.randrange(1500, 2500)))
for d in range(100):
    os.makedirs("%s/many/d%03d" % (work, d))
    for n in range(1000):
        open("%s/many/d%03d/f%04d.txt" % (work, d, n), "wb").write(text(r.randrange(200, 1200)))
PY
(cd "$work/many" && zip -q -r "$work/many.zip" .)
rm -rf "$work/many"
export_ours="" export_zip="" extract_ours="" extract_unzip=""
for round in $(seq "$rounds"); do
    for side in $( [ $((round % 2)) -eq 1 ] && echo "ours ref" || echo "ref ours" ); do
        rm -rf "$work/export.zip" "$work/out"
        sync
        if [ "$side" = ours ]; then
            export_ours="$export_ours $(ours compress "$work/logs" "$work/export.zip")"
            sync
            extract_ours="$extract_ours $(ours extract "$work/many.zip" "$work/out")"
        else
            export_zip="$export_zip $(cd "$work/logs" && ms_of zip -r -q "$work/export.zip" .)"
            sync
            extract_unzip="$extract_unzip $(ms_of unzip -qq "$work/many.zip" -d "$work/out")"
        fi
    done
done
rm -rf "$work/export.zip" "$work/out" "$work/logs" "$work/many.zip"
ratio "log export 10000 files of 2 KB vs zip -r -q" "$(median "$export_ours")" "$(median "$export_zip")"
ratio "extract 100000 entries vs unzip -qq" "$(median "$extract_ours")" "$(median "$extract_unzip")"
fi

[ -z "${BENCH_ONLY:-}" ] || [ "$BENCH_ONLY" = download ] || exit 0

# Downloads of 1 GiB and 4 GiB from the local file server (sparse files, so
# serving costs nothing) against curl -o: wall time and peak RSS of each side.
# Each side writes the whole file; the file goes before the next run, and each
# run starts with no dirty pages left by the one before it.
rm -rf "$work/tree" "$work"/*.zip "$work/full.img" "$work"/sparse*.img
mkdir -p "$work/served/images" "$work/dl"
/usr/bin/python3 "$here/../../tools/fileserver/fileserver.py" --root "$work/served" >"$work/port" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT INT TERM
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
# "<seconds> <peak KiB>" of one command.
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n1; }
for size in 1 4; do
    truncate -s "${size}G" "$work/served/images/zeros$size.img"
    url="http://127.0.0.1:$port/images/zeros$size.img"
    ours_s="" curl_s="" ours_kib=0 curl_kib=0
    # The order is rotated per round, so neither side always goes first.
    for round in $(seq "$rounds"); do
        for side in $( [ $((round % 2)) -eq 1 ] && echo "ours curl" || echo "curl ours" ); do
            rm -f "$work/dl/"*
            sync
            if [ "$side" = ours ]; then
                set -- $(measure "$bench" download "$url" "$work/dl")
                ours_s="$ours_s $1"; [ "$2" -gt "$ours_kib" ] && ours_kib=$2
            else
                set -- $(measure curl -s -o "$work/dl/zeros$size.img" "$url")
                curl_s="$curl_s $1"; [ "$2" -gt "$curl_kib" ] && curl_kib=$2
            fi
        done
    done
    rm -f "$work/dl/"* "$work/served/images/zeros$size.img"
    eval "rss_ours_$size=$ours_kib"
    awk -v size="$size" -v a="$(median "$ours_s")" -v b="$(median "$curl_s")" -v ra="$ours_kib" -v rb="$curl_kib" \
        'BEGIN { printf "download %d GiB vs curl -o: %.2f s vs %.2f s, ratio %.2f; peak RSS %d KiB vs %d KiB\n", size, a, b, a / b, ra, rb }'
done
awk -v a="$rss_ours_1" -v b="$rss_ours_4" \
    'BEGIN { printf "peak RSS download 4 GiB vs 1 GiB: %d KiB vs %d KiB, ratio %.2f\n", b, a, b / a }'
