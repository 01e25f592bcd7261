#!/usr/bin/env bash
# tavrin run beside ffmpeg's overlay command doing the same, on three kinds of
# footage: a phone's portrait clip (1080x1920 as shown, coded landscape with a
# display matrix, AAC), a broadcast recording (720x576 interlaced MPEG-TS,
# AAC and 5.1 AC-3) and an 854x480 clip with AAC. A PNG logo at the bottom
# right, 24 pixels in; the audio copied; each container's default video
# encoder with its default settings, interlaced coding asked of ffmpeg too for
# the interlaced input. The two take turns, three times each, and the medians
# of wall and CPU seconds (user + system) are reported. Build first
# (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null
seconds=${SECONDS_OF_FOOTAGE:-10}

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/coded.mp4"
# The display matrix is written only when the stream is copied.
ffmpeg -v error -i "$work/coded.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/phone.mp4"
ffmpeg -v error -f lavfi -i "testsrc=size=720x576:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -f lavfi -i "aevalsrc=sin(440*2*PI*t)|sin(330*2*PI*t)|sin(220*2*PI*t)|0.1*sin(55*2*PI*t)|0|0:s=48000:c=5.1" \
  -t "$seconds" -map 0:v -map 1:a -map 2:a -vf setsar=64/45 -c:v libx264 -preset veryfast -flags +ildct+ilme \
  -x264opts tff=1 -c:a:0 aac -c:a:1 ac3 -f mpegts "$work/broadcast.ts"
ffmpeg -v error -f lavfi -i "testsrc2=size=854x480:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$seconds" -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/wide.mp4"
ffmpeg -v error -f lavfi -i "color=c=white@0.7:size=256x96,format=rgba" -frames:v 1 "$work/logo.png"

# Wall and CPU seconds (user + system) of a command, appended to a file; the
# exit status of a failed one is kept instead.
time_once() {
  local TIMEFORMAT="%R %U %S" status=0
  { time bash -c "$1" >"$work/last.log" 2>&1 || status=$?; } 2>>"$2.raw"
  if [ "$status" -ne 0 ]; then
    echo "failed $status" >>"$2"
    tail -1 "$work/last.log" >"$2.why"
  else
    tail -1 "$2.raw" >>"$2"
  fi
}
median() {
  if grep -q failed "$1"; then
    printf "  %-16s failed: %s\n" "$2" "$(cat "$1.why")"
    return
  fi
  local wall cpu
  wall=$(awk '{ print $1 }' "$1" | sort -n | sed -n 2p)
  cpu=$(awk '{ print $2 + $3 }' "$1" | sort -n | sed -n 2p)
  printf "  %-16s %6.2f s  CPU %6.2f s  (median of 3)\n" "$2" "$wall" "$cpu"
}
# One kind of footage: its file, the output's extension, ffmpeg's own extra arguments.
compare() {
  local name=$1 input=$2 ext=$3 extra=$4
  local tavrin_cmd="build/bin/tavrin run --input '$work/$input' --output '$work/tavrin.$ext' \
    --title '$work/logo.png' --offset 24,24 --quiet -y"
  local ffmpeg_cmd="ffmpeg -v error -y -i '$work/$input' -i '$work/logo.png' \
    -filter_complex '[0:v][1:v]overlay=x=W-w-24:y=H-h-24[v]' -map '[v]' -map 0:a -c:a copy $extra \
    '$work/ffmpeg.$ext'"
  rm -f "$work"/*.times*
  for i in 1 2 3; do
    time_once "$tavrin_cmd" "$work/tavrin.times"
    time_once "$ffmpeg_cmd" "$work/ffmpeg.times"
  done
  echo "$name, $seconds s:"
  median "$work/tavrin.times" "tavrin run"
  median "$work/ffmpeg.times" "ffmpeg overlay"
}
compare "phone 1080x1920 (coded 1920x1080, rotated 90), AAC, to MP4" phone.mp4 mp4 ""
compare "broadcast 720x576 interlaced TS, AAC and 5.1 AC-3, to TS" broadcast.ts ts "-flags +ildct+ilme"
compare "854x480, AAC, to MP4" wide.mp4 mp4 ""
