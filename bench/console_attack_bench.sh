#!/usr/bin/env bash
# The API's operator while someone on the same machine, with no token, holds
# 500 idle and 60 slow connections and floods oversized headers; the show
# plays 720p at 30 fps in real time. Build first (scripts/test.sh, with
# benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'kill %1 2>/dev/null || true; rm -rf "$work"' EXIT
export VORDIC_REGISTRY="$work/registry.db"
"$build"/bin/tavrin register >/dev/null
(umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/token")
"$build"/bin/tavrin run --api 0 --token-file "$work/token" --realtime --no-store --frames 100000 \
  --output - --quiet >/dev/null 2>"$work/log" &
pid=$!
for _ in $(seq 100); do grep -q "API at" "$work/log" && break; sleep 0.1; done
port=$(grep -o '127.0.0.1:[0-9]*' "$work/log" | head -1 | cut -d: -f2)
"$build"/bench/console_attack_bench "$port" "$(cat "$work/token")" "$pid"
