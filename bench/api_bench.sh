#!/usr/bin/env bash
# The API under load while 1080p video streams in real time (30 fps, 40 s):
# requests a second for GET status and POST apply from 16 clients, an
# unscheduled apply's frame against the frames out, and whether every video
# frame came out. Build first (scripts/test.sh, with benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'kill %1 2>/dev/null || true; rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
build/bin/tavrin register >/dev/null
frames=1200
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe \
  "$work/in.y4m"
(umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
title=build/share/tavrin/sample-title.tga
build/bin/tavrin run --api 0 --token-file "$work/token" --realtime --no-store --input "$work/in.y4m" \
  --output "$work/out.y4m" --quiet 2>"$work/log" &
for _ in $(seq 100); do grep -q "API at" "$work/log" && break; sleep 0.1; done
port=$(grep -o '127.0.0.1:[0-9]*' "$work/log" | head -1 | cut -d: -f2)
echo "1080p at 30 fps in real time, the API on loopback:"
build-bench/bench/api_bench "$port" "$(cat "$work/token")" "$PWD/$title"
wait %1
out=$(($(stat -c %s "$work/out.y4m") / (1920 * 1080 * 3 / 2 + 6)))
echo "  video frames out: $out of $frames"
