#!/usr/bin/env bash
# The main job: builds the program and puts the sample title over a 1280x720
# frame, writing the overlay planes and a picture to look at.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
mkdir -p out
# The demo keeps its own registry, so nothing outside the checkout is touched.
export VORDIC_REGISTRY="$PWD/out/registry.db"
build/bin/tavrin register >/dev/null
build/bin/tavrin still build/share/tavrin/sample-title.tga --size 1280x720 --offset 40,40 \
  --planes-out out/sample-title.yv12-overlay --png-out out/sample-title.png
echo
echo "Open out/sample-title.png to see the title as it will sit on a 1280x720 frame."
echo "out/sample-title.yv12-overlay holds the prepared overlay planes, byte for byte."
