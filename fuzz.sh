#!/usr/bin/env bash
# Builds one libFuzzer target with clang in build-fuzz/ and runs it.
#   ./fuzz.sh <target> <seconds> [libFuzzer options...]
#   e.g. ./fuzz.sh frame_readers_fuzz 600
# The corpus grows in build-fuzz/corpus/<target>; crashes land in
# build-fuzz/artifacts/. A target's own options come first below; options on
# the command line are added after them.
set -euo pipefail
cd "$(dirname "$0")"
if [ $# -lt 2 ]; then
  echo "usage: ./fuzz.sh <target> <seconds> [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

options=()
case "$target" in
  # Its inputs are mutation scripts of 9-byte steps: long inputs from the
  # start. A restore runs 60 frames; one input taking seconds is a hang.
  replay_image_fuzz) options=(-len_control=0 -timeout=30) ;;
esac

scripts/deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_FUZZ=ON \
  -DQUILLFEN_TESTS=OFF -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target "$target"
mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
"build-fuzz/fuzzers/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ "${options[@]}" "$@" "build-fuzz/corpus/$target"
echo "corpus: $(find "build-fuzz/corpus/$target" -type f | wc -l) inputs"
