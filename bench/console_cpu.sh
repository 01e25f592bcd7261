#!/usr/bin/env bash
# CPU that the console and the program monitor add to a 1080p tavrin run at
# real time: the same 20 s of 1080p30 video through tavrin run without and
# with --console (a browser connected, showing the frame and the monitor).
# usage: bench/console_cpu.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-20}
dir=$(mktemp -d)
chmod 700 "$dir"
trap 'rm -rf "$dir"' EXIT
export VORDIC_REGISTRY="$dir/registry.db"
"$build/bin/tavrin" register >/dev/null

feed() {
  ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$seconds" -pix_fmt yuv420p -f yuv4mpegpipe -
}
# user+system CPU seconds of tavrin alone, and the wall time.
measure() {
  feed | /usr/bin/time -f "%U %S %e" -o "$dir/time" "$build/bin/tavrin" run --input - --realtime --quiet \
    --output - "$@" 2>>"$dir/log" >/dev/null
  cat "$dir/time"
}

read -r u0 s0 e0 < <(measure)
# With the console: a browser holds the page open for the whole run.
( for _ in $(seq 100); do
    url=$(grep -o 'http://[^ ]*' "$dir/log" 2>/dev/null | head -1 || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  node bench/console_watch.mjs "$url" "$seconds" ) &
watcher=$!
: >"$dir/log"
read -r u1 s1 e1 < <(measure --console 0)
wait "$watcher" || true
awk -v u0="$u0" -v s0="$s0" -v e0="$e0" -v u1="$u1" -v s1="$s1" -v e1="$e1" 'BEGIN {
  a = (u0 + s0) / e0 * 100; b = (u1 + s1) / e1 * 100;
  printf "without --console: %.1f %% of one core (%.2f s CPU in %.1f s)\n", a, u0 + s0, e0;
  printf "with --console:    %.1f %% of one core (%.2f s CPU in %.1f s)\n", b, u1 + s1, e1;
  printf "added:             %.1f %% of one core\n", b - a }'
