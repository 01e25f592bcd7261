#!/usr/bin/env bash
# Frames per second of 'tavrin run' on a 1080p Y4M input with a title on air and
# Y4M output thrown away, beside ffmpeg doing the same work with its overlay
# filter on the same input and title, in one run. Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${FRAMES:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null
title=build/share/tavrin/sample-title.tga
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" -pix_fmt yuv420p \
  -f yuv4mpegpipe "$work/in.y4m"
cat "$work/in.y4m" >/dev/null  # both runs read it from the page cache

now() { date +%s.%N; }
t0=$(now)
build/bin/tavrin run --input "$work/in.y4m" --output - --offset 40,40 --quiet >/dev/null
t1=$(now)
ffmpeg -v error -i "$work/in.y4m" -i "$title" \
  -filter_complex "[0:v][1:v]overlay=x=W-w-40:y=H-h-40:format=yuv420" -f yuv4mpegpipe - >/dev/null
t2=$(now)
awk -v n="$frames" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "tavrin run : %6.1f fps (%.2f s for %d frames)\n", n / (b - a), b - a, n
  printf "ffmpeg     : %6.1f fps (%.2f s for %d frames)\n", n / (c - b), c - b, n
  printf "ratio      : tavrin %.2fx the speed of ffmpeg\n", (c - b) / (b - a)
}'
