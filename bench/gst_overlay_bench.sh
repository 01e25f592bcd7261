#!/usr/bin/env bash
# CPU per frame that vordicoverlay adds to a 1080p videotestsrc ! fakesink
# pipeline, beside GStreamer's own gdkpixbufoverlay showing the same PNG title
# at the same place and beside no overlay, in one run. CPU is user plus system
# time of gst-launch-1.0, the median of RUNS runs of FRAMES frames each, the
# three pipelines taking turns so that other load falls on all of them alike.
# Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${FRAMES:-1200}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0="$PWD/build/gst"
export GST_REGISTRY_1_0="$work/registry.bin"
export VORDIC_REGISTRY="$work/vordic.db"
[ -f build/gst/libgstvordic.so ] || { echo "build/gst/libgstvordic.so is missing: build first" >&2; exit 1; }

# An opaque lower third, 1600x200, drawn and encoded by GStreamer itself; the
# registry scan happens here, outside the measured runs.
gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,width=1600,height=200 ! videoconvert \
  ! pngenc ! filesink location="$work/title.png"
gst-inspect-1.0 vordicoverlay >/dev/null

source="videotestsrc num-buffers=$frames pattern=black ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1"
sink="fakesink sync=false"
declare -A pipelines=(
  [none]="$source ! $sink"
  [vordic]="$source ! vordicoverlay location=$work/title.png corner=bottom-left offset-x=160 offset-y=40 ! $sink"
  [gdk]="$source ! gdkpixbufoverlay location=$work/title.png offset-x=160 offset-y=840 ! $sink"
)

cpu() {  # user + system seconds of one run
  # shellcheck disable=SC2086  # the pipeline is words for gst-launch
  /usr/bin/time -f "%U %S" -o "$work/time" gst-launch-1.0 -q $1 >/dev/null
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

declare -A samples
for ((r = 0; r < runs; r++)); do
  for name in none vordic gdk; do
    samples[$name]+="$(cpu "${pipelines[$name]}") "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
none=$(median "${samples[none]}")
vordic=$(median "${samples[vordic]}")
gdk=$(median "${samples[gdk]}")

awk -v n="$frames" -v runs="$runs" -v none="$none" -v vordic="$vordic" -v gdk="$gdk" \
  -v sn="${samples[none]}" -v sv="${samples[vordic]}" -v sg="${samples[gdk]}" 'BEGIN {
  printf "1080p I420, %d frames, a 1600x200 PNG title, median of %d runs (CPU seconds per run)\n", n, runs
  printf "%-18s %8s %16s %18s   runs\n", "pipeline", "CPU s", "ms per frame", "added ms/frame"
  printf "%-18s %8.3f %16.3f %18s   %s\n", "no overlay", none, 1000 * none / n, "-", sn
  printf "%-18s %8.3f %16.3f %18.3f   %s\n", "vordicoverlay", vordic, 1000 * vordic / n, 1000 * (vordic - none) / n, sv
  printf "%-18s %8.3f %16.3f %18.3f   %s\n", "gdkpixbufoverlay", gdk, 1000 * gdk / n, 1000 * (gdk - none) / n, sg
  if (vordic > none) {
    printf "gdkpixbufoverlay adds %.1fx the CPU that vordicoverlay adds (goal: at least 5x)\n", (gdk - none) / (vordic - none)
  } else {
    printf "vordicoverlay added no CPU measurable above the noise of these runs\n"
  }
}'
