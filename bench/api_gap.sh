#!/usr/bin/env bash
# The largest gap between output frames while three 8192x8192 titles are read
# through the API and a scheduled title lands, at 720p and 30 fps in real
# time, against two frame times (66.7 ms). Build first (scripts/test.sh, with
# benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build-bench/bench
[ -x "$bench/api_gap_bench" ] || bench=build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null
(umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30" -frames:v 300 -pix_fmt yuv420p -f yuv4mpegpipe \
  "$work/in.y4m"
# Three of the largest titles, each a different picture.
for i in 1 2 3; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=8192x8192,hue=h=$((i * 90))" -frames:v 1 "$work/large$i.png"
done
# Older than a moment, as titles on a show's disk are: each is then kept by
# its file's identity once read.
sleep 3
"$bench/api_gap_bench" build/bin/tavrin "$work/token" "$work/in.y4m" "$PWD/build/share/tavrin/sample-title.tga" \
  "$work/large1.png" "$work/large2.png" "$work/large3.png"
