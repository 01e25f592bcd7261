#!/usr/bin/env bash
# The main job: builds the program, registers its filter modules in a registry
# of the demo's own, and puts the sample title over ten seconds of moving test
# bars: it fades in, fades out and comes back, as an operator would cue it.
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
  --planes-out out/sample-title.yv12-overlay --png-out out/sample-title.png >/dev/null
build/bin/tavrin run -y --output out/demo.mp4 --offset 40,40 --fade-in 1 --fade-out 1.5 \
  --cue 15:apply:0 --cue 150:fadeout --cue 210:apply:0 --cue 270:remove:0.5
echo
echo "The demo video is out/demo.mp4 (1280x720, 30 frames per second, 10 seconds)."
echo "Play it with:  ffplay out/demo.mp4   (or any video player)"
echo "out/sample-title.png shows the title alone over a checkerboard."
