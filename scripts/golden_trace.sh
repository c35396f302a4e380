#!/usr/bin/env bash
# Writes the per-frame trace of the fixed scripted run of the first level
# (tests/fixtures/golden/first_level.input, 300 frames, headless) to OUTPUT,
# with the host runner of BUILD_DIR. golden_trace_test compares it with
# tests/fixtures/golden/first_level.trace byte for byte.
#
# When drawing changes on purpose, regenerate the golden file and commit it
# with the change, saying in the commit message why the frames changed:
#
#   scripts/golden_trace.sh build tests/fixtures/golden/first_level.trace
set -euo pipefail

usage="usage: scripts/golden_trace.sh BUILD_DIR OUTPUT"
build_dir=${1:?$usage}
output=${2:?$usage}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

SDL_AUDIODRIVER=dummy "$build_dir/bin/quillfen" --headless --quiet --frames 300 \
  --input "$repo/tests/fixtures/golden/first_level.input" --trace "$output"
