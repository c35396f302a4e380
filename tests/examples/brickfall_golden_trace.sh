#!/usr/bin/env bash
# Writes the per-frame trace of Brickfall's golden run (brickfall/play.input,
# 1100 frames, headless) to OUTPUT, with the runner and the game of BUILD_DIR.
# brickfall_runner_test compares it with brickfall/play.trace line by line.
#
# When the game's drawing or play changes on purpose, write the golden file
# again and commit it with the change, saying why the frames changed:
#
#   tests/examples/brickfall_golden_trace.sh build tests/examples/brickfall/play.trace
set -euo pipefail

usage="usage: tests/examples/brickfall_golden_trace.sh BUILD_DIR OUTPUT"
build_dir=${1:?$usage}
output=${2:?$usage}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

SDL_AUDIODRIVER=dummy "$build_dir/bin/quillfen" --headless --quiet --frames 1100 \
  --module "$build_dir/examples/brickfall/libbrickfall.so" \
  --input "$here/brickfall/play.input" --trace "$output"
