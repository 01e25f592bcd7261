#!/usr/bin/env bash
# CPU that vordicoverlay adds to 1080p NV12 video, beside GStreamer's own
# gdkpixbufoverlay showing the same PNG title at the same place. Each overlay
# runs in videotestsrc ! NV12 1080p ! ELEMENT ! fakesink, and identity in its
# place is the baseline that each element's added CPU is counted from; a
# vordicoverlay with nothing on air shows what passing frames through costs.
# CPU is user plus system time of gst-launch-1.0 (/usr/bin/time), the median
# of RUNS runs of FRAMES frames each, the pipelines taking turns so that other
# load falls on all of them alike. Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${FRAMES:-600}
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0="$PWD/build/gst"
export GST_REGISTRY_1_0="$work/registry.bin"
export VORDIC_REGISTRY="$work/vordic.db"
[ -f build/gst/libgstvordic.so ] || { echo "build/gst/libgstvordic.so is missing: build first" >&2; exit 1; }
gst-inspect-1.0 gdkpixbufoverlay >/dev/null 2>&1 ||
  { echo "gdkpixbufoverlay is missing: install gstreamer1.0-plugins-good (scripts/install-deps.sh)" >&2; exit 1; }

# An opaque lower third, 1600x200, drawn and encoded by GStreamer itself; the
# registry scan happens here, outside the measured runs.
gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=smpte ! video/x-raw,width=1600,height=200 ! videoconvert \
  ! pngenc ! filesink location="$work/title.png"
gst-inspect-1.0 vordicoverlay >/dev/null

source="videotestsrc num-buffers=$frames pattern=black ! video/x-raw,format=NV12,width=1920,height=1080,framerate=30/1"
sink="fakesink sync=false"
names=(identity vordic idle gdk)
declare -A pipelines=(
  [identity]="$source ! identity ! $sink"
  [vordic]="$source ! vordicoverlay location=$work/title.png corner=bottom-left offset-x=160 offset-y=40 ! $sink"
  [idle]="$source ! vordicoverlay ! $sink"
  [gdk]="$source ! gdkpixbufoverlay location=$work/title.png offset-x=160 offset-y=840 ! $sink"
)

cpu() {  # user + system seconds of one run
  # shellcheck disable=SC2086  # the pipeline is words for gst-launch
  /usr/bin/time -f "%U+%S" -o "$work/time" gst-launch-1.0 -q $1 >/dev/null
  awk -F+ '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

declare -A samples
for ((r = 0; r < runs; r++)); do
  for name in "${names[@]}"; do
    samples[$name]+="$(cpu "${pipelines[$name]}") "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
base=$(median "${samples[identity]}")
vordic=$(median "${samples[vordic]}")
idle=$(median "${samples[idle]}")
gdk=$(median "${samples[gdk]}")

awk -v n="$frames" -v runs="$runs" -v base="$base" -v vordic="$vordic" -v idle="$idle" -v gdk="$gdk" \
  -v sb="${samples[identity]}" -v sv="${samples[vordic]}" -v si="${samples[idle]}" -v sg="${samples[gdk]}" 'BEGIN {
  printf "1080p NV12, %d frames, a 1600x200 PNG title, median of %d runs (CPU seconds per run)\n", n, runs
  printf "%-26s %8s %14s %16s   runs\n", "pipeline", "CPU s", "ms per frame", "added ms/frame"
  printf "%-26s %8.3f %14.3f %16s   %s\n", "identity (baseline)", base, 1000 * base / n, "-", sb
  printf "%-26s %8.3f %14.3f %16.3f   %s\n", "vordicoverlay, title", vordic, 1000 * vordic / n, 1000 * (vordic - base) / n, sv
  printf "%-26s %8.3f %14.3f %16.3f   %s\n", "vordicoverlay, nothing on", idle, 1000 * idle / n, 1000 * (idle - base) / n, si
  printf "%-26s %8.3f %14.3f %16.3f   %s\n", "gdkpixbufoverlay, title", gdk, 1000 * gdk / n, 1000 * (gdk - base) / n, sg
  if (vordic > base) {
    printf "vordicoverlay adds %.2f of the CPU gdkpixbufoverlay adds (goal: at most 0.20)\n", (vordic - base) / (gdk - base)
  } else {
    printf "vordicoverlay added no CPU measurable above the noise of these runs (goal: at most 0.20 of gdkpixbufoverlay)\n"
  }
}'
