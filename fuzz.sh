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
  # Whole files, the font over 100 KB: mutations reach the end of a seed.
  sprite_file_fuzz | sound_file_fuzz | font_file_fuzz) options=(-len_control=0 -timeout=30) ;;
esac
# A leak inside SDL_image is known (fuzz/lsan_suppressions.txt); matching it
# needs the full stack of every allocation, which the slow unwinder records.
if [ "$target" = sprite_file_fuzz ]; then
  export ASAN_OPTIONS=fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
  export LSAN_OPTIONS=suppressions=$(pwd)/fuzz/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}
fi

# An asset fuzzer starts from the game's own files, each behind the first
# bytes named (the fuzzer's first byte picks a size or a kind).
seed_assets() {  # <first bytes> <files...>
  local corpus="build-fuzz/corpus/$target" first_bytes=$1 file byte
  shift
  [ -n "$(ls -A "$corpus" 2>/dev/null)" ] && return 0
  mkdir -p "$corpus"
  for file in "$@"; do
    for byte in $first_bytes; do
      { printf "\\x$byte"; cat "$file"; } >"$corpus/seed-$byte-$(basename "$file")"
    done
  done
}

scripts/deps.sh test
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_FUZZ=ON \
  -DQUILLFEN_TESTS=OFF -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j2 --target "$target"
assets=build-fuzz/bin/assets
case "$target" in
  sprite_file_fuzz) seed_assets "00 03" "$assets"/*.png "$assets"/canonical/*.svg ;;
  sound_file_fuzz) seed_assets "00 01 02" "$assets"/*.wav ;;
  font_file_fuzz) seed_assets "00 04" "$assets"/ui.ttf ;;
  state_file_fuzz)
    if [ -z "$(ls -A "build-fuzz/corpus/$target" 2>/dev/null)" ]; then
      mkdir -p "build-fuzz/corpus/$target"
      QUILLFEN_STATE_FUZZ_SEEDS="build-fuzz/corpus/$target" "build-fuzz/fuzzers/$target" -runs=0
    fi
    ;;
esac
mkdir -p "build-fuzz/corpus/$target" build-fuzz/artifacts
"build-fuzz/fuzzers/$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ "${options[@]}" "$@" "build-fuzz/corpus/$target"
echo "corpus: $(find "build-fuzz/corpus/$target" -type f | wc -l) inputs"
