#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite.
# BUILD_DIR and CMAKE_ARGS choose another build (the sanitizer builds use them);
# CTEST_ARGS narrows the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
