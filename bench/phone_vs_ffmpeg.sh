#!/usr/bin/env bash
# The README's phone example beside ffmpeg doing the same, in one run: a
# 1080x1920 H.264 clip of 10 s at 30 fps with AAC audio, a PNG logo in the
# bottom right corner, the audio copied, libx264 with its default settings.
# Wall and CPU seconds (user + system) of each. Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null

ffmpeg -v error -f lavfi -i "testsrc2=size=1080x1920:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/phone.mp4"
ffmpeg -v error -f lavfi -i "color=c=white@0.7:size=256x96,format=rgba" -frames:v 1 "$work/logo.png"

# Wall and CPU seconds (user + system) of a command, appended to a file.
time_once() {
  local TIMEFORMAT="%R %U %S"
  { time bash -c "$1" >/dev/null 2>&1; } 2>&1 | tail -1 >>"$2"
}
# The machine's other work comes and goes: the two commands take turns, three
# times each, and the median of each is reported.
tavrin_cmd="build/bin/tavrin run --input '$work/phone.mp4' --output '$work/tavrin.mp4' --title '$work/logo.png' \
  --offset 24,24 --quiet -y"
ffmpeg_cmd="ffmpeg -v error -y -i '$work/phone.mp4' -i '$work/logo.png' \
  -filter_complex '[0:v][1:v]overlay=x=W-w-24:y=H-h-24' -c:v libx264 -c:a copy '$work/ffmpeg.mp4'"
for i in 1 2 3; do
  time_once "$tavrin_cmd" "$work/tavrin.times"
  time_once "$ffmpeg_cmd" "$work/ffmpeg.times"
done
median() {
  local wall cpu
  wall=$(awk '{ print $1 }' "$1" | sort -n | sed -n 2p)
  cpu=$(awk '{ print $2 + $3 }' "$1" | sort -n | sed -n 2p)
  printf "  %-28s %6.2f s  CPU %6.2f s  (median of 3)\n" "$2" "$wall" "$cpu"
}
echo "1080x1920, 10 s at 30 fps, AAC copied, libx264 defaults:"
median "$work/tavrin.times" "tavrin run"
median "$work/ffmpeg.times" "ffmpeg overlay"
