#!/usr/bin/env bash
# tavrin run beside ffmpeg doing the same work with its overlay filter, in one
# run: a Y4M input of FRAMES frames (300 unless set) at 1080p and 2160p with
# the sample title on air, Y4M out to /dev/null and to a pipe read by cat.
# For each: frames per second and CPU seconds (user + system) of tavrin run
# (direct graph and --graph converters) and of ffmpeg, and the time of
# 'cat INPUT > /dev/null' as the floor. Then a 1080p H.264 file in and out,
# beside ffmpeg transcoding it with no overlay. Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${FRAMES:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null
title=build/share/tavrin/sample-title.tga

# Wall seconds and CPU seconds (user + system, children included) of a command.
measure() {
  local out TIMEFORMAT="%R %U %S"
  out=$( { time bash -c "$1" >/dev/null 2>&1; } 2>&1 | tail -1)
  awk -v n="$frames" -v label="$2" '{ printf "  %-30s %7.1f fps  %6.2f s  CPU %6.2f s\n", label, n / $1, $1, $2 + $3 }' <<<"$out"
}

for size in 1920x1080 3840x2160; do
  in="$work/in-$size.y4m"
  ffmpeg -v error -f lavfi -i "testsrc2=size=$size:rate=30" -frames:v "$frames" -pix_fmt yuv420p \
    -f yuv4mpegpipe "$in"
  cat "$in" >/dev/null  # every run reads it from the page cache
  echo "$size, $frames frames:"
  measure "cat '$in' > /dev/null" "cat (floor)"
  for sink in "> /dev/null" "| cat > /dev/null"; do
    echo " output $sink"
    measure "build/bin/tavrin run --input '$in' --output - --offset 40,40 --quiet $sink" "tavrin run"
    measure "build/bin/tavrin run --graph converters --input '$in' --output - --offset 40,40 --quiet $sink" \
      "tavrin run --graph converters"
    measure "ffmpeg -v error -i '$in' -i '$title' -filter_complex \
      '[0:v][1:v]overlay=x=W-w-40:y=H-h-40:format=yuv420' -f yuv4mpegpipe - $sink" "ffmpeg overlay"
  done
done

# H.264 in and out with libx264's default settings: what tavrin run adds over
# ffmpeg transcoding the same file with no overlay at all.
in="$work/in.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" -pix_fmt yuv420p \
  -c:v libx264 -preset ultrafast "$in"
echo "H.264 1920x1080 in and out (libx264 defaults), $frames frames:"
measure "ffmpeg -v error -y -i '$in' -c:v libx264 '$work/plain.mp4'" "ffmpeg, no overlay"
measure "build/bin/tavrin run --input '$in' --output '$work/titled.mp4' --offset 40,40 --quiet" "tavrin run"
measure "ffmpeg -v error -y -i '$in' -i '$title' -filter_complex \
  '[0:v][1:v]overlay=x=W-w-40:y=H-h-40:format=yuv420' -c:v libx264 '$work/overlaid.mp4'" "ffmpeg overlay"
