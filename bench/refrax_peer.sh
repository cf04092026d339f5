#!/bin/bash
# REFRAX beside its nearest peer, ffmpeg's displace filter with static maps,
# in one run on cores 0-7: first the REFRAX benchmark (with its memcpy
# baseline), then displace on a 1920 x 1080 planar RGB frame with one and
# with eight filter threads. The source frame and both maps are made once
# and repeated by the loop filter; the same graph without displace is timed
# too, and displace's share is the difference. Prints milliseconds per frame.
#
#   bash bench/refrax_peer.sh [build/release/bench/bench_refrax] [frames]
set -euo pipefail

bench=${1:-build/release/bench/bench_refrax}
frames=${2:-240}
command -v ffmpeg > /dev/null || { echo "refrax_peer: ffmpeg is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "refrax_peer: no benchmark at $bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== $bench"
taskset -c 0-7 "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_mean/ {print}'

# Static displacement maps (128 is no displacement): waves of up to 40 pixels.
ffmpeg -hide_banner -loglevel error -f lavfi -i "nullsrc=s=1920x1080,format=gray,geq=lum='128+40*sin(X/37)*cos(Y/23)'" \
  -frames:v 1 "$work/xmap.png"
ffmpeg -hide_banner -loglevel error -f lavfi -i "nullsrc=s=1920x1080,format=gray,geq=lum='128+40*cos(X/29)'" \
  -frames:v 1 "$work/ymap.png"

once="loop=loop=-1:size=1:start=0,trim=end_frame=$frames"
inputs="testsrc2=s=1920x1080:r=24,format=gbrp,$once[s];movie=$work/xmap.png,format=gray,$once[x];movie=$work/ymap.png,format=gray,$once[y]"

# Wall seconds of one graph run, from ffmpeg's -benchmark line.
seconds() {
  taskset -c 0-7 ffmpeg -hide_banner -benchmark -filter_threads "$1" -filter_complex "$2" -map "[o]" -f null - 2>&1 |
    sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p'
}

echo "== ffmpeg $(ffmpeg -hide_banner -version | head -1 | cut -d' ' -f3), displace=edge=mirror, $frames frames"
for threads in 1 8; do
  with=$(seconds "$threads" "$inputs;[s][x][y]displace=edge=mirror[o]")
  without=$(seconds "$threads" "$inputs;[x]nullsink;[y]nullsink;[s]null[o]")
  awk -v t="$threads" -v w="$with" -v b="$without" -v n="$frames" \
    'BEGIN {printf "displace, %d thread(s): %.1f ms per frame (graph %.1f, without displace %.1f)\n", t, (w - b) * 1000 / n, w * 1000 / n, b * 1000 / n}'
done
