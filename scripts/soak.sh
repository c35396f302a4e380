#!/usr/bin/env bash
# A long run of the game under AddressSanitizer and UndefinedBehaviorSanitizer:
# the bot plays LEVELS levels (default 500; the tiers in turn, EASY to
# INSANE), headless, and the runner's resource log says at every level's
# start what the graphics runtime holds. Then this reports the resident
# memory at the first level and at the end, the slowest frame, and whether
# the counts stayed flat: the sprites, fonts, text runs, sounds, asset tasks
# and atlas pages of every level's start must be those of the first.
#   scripts/soak.sh [LEVELS]
# Builds build-asan/ (the sanitizer build of ./test.sh) first. Not part of
# ./test.sh: 500 levels take about half an hour. Exit status 0 when the run
# ended cleanly and the counts were flat, 1 otherwise. The log stays in
# build-asan/soak/.
set -euo pipefail
cd "$(dirname "$0")/.."
levels=${1:-500}

scripts/deps.sh test
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_TESTS=ON -DQUILLFEN_SANITIZE=ON \
  -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build-asan -j "$(nproc)" --target quillfen quillfen_maze vexlor_graphics quillfen_hot_render_metadata

out=build-asan/soak
rm -rf "$out"
mkdir -p "$out/storage"
log=$out/resources.log
echo "== soak: $levels levels under ASan + UBSan, headless (log: $log)"
start=$(date +%s)
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 SDL_AUDIODRIVER=dummy \
  build-asan/bin/quillfen --headless --autoplay --levels "$levels" --quiet --storage-dir "$out/storage" \
  --resource-log "$log" 2>"$out/stderr.txt" || status=$?
elapsed=$(($(date +%s) - start))
[ "$status" -eq 0 ] || { echo "the runner ended with status $status:"; tail -20 "$out/stderr.txt"; }

awk -v status="$status" -v elapsed="$elapsed" -v wanted="$levels" '
  function value(name,   i, pair) {
    for (i = 1; i <= NF; i++) { split($i, pair, "="); if (pair[1] == name) return pair[2] }
    return ""
  }
  BEGIN { split("sprites fonts text_runs sounds asset_tasks atlas_pages", flat, " ") }
  value("level") != "end" {
    levels++
    rss = value("rss_kib") + 0
    if (levels == 1) first_rss = rss
    # ASan holds freed memory back in its quarantine (256 MiB) before reuse:
    # the resident memory settles over the first levels.
    if (levels == 10) settled_rss = rss
    if (levels >= 10) { if (low_rss == "" || rss < low_rss) low_rss = rss; if (rss > high_rss) high_rss = rss }
    for (k in flat) {
      v = value(flat[k]) + 0
      if (levels == 1 || v < low[k]) low[k] = v
      if (levels == 1 || v > high[k]) high[k] = v
    }
    if (value("voices") + 0 > max_voices) max_voices = value("voices") + 0
    if (value("inline_texts") + 0 > max_inline) max_inline = value("inline_texts") + 0
  }
  value("level") == "end" { end_rss = value("rss_kib"); frames = value("frame"); slowest = value("slowest_frame_us"); slowest_at = value("slowest_frame") }
  END {
    printf "levels started: %d of %d, frames: %d, %d s\n", levels, wanted, frames, elapsed
    printf "resident memory: %.1f MiB at the first level, %.1f MiB at the 10th, %.1f MiB at the end", first_rss / 1024, settled_rss / 1024, end_rss / 1024
    if (low_rss != "") printf " (%.1f to %.1f MiB from the 10th level on)", low_rss / 1024, high_rss / 1024
    printf "\n"
    printf "slowest frame: %.1f ms (frame %d)\n", slowest / 1000, slowest_at
    grown = 0
    for (k in flat) {
      printf "%-12s %d", flat[k], low[k]
      if (low[k] != high[k]) { printf " to %d: NOT FLAT", high[k]; grown = 1 }
      printf "\n"
    }
    printf "voices at most %d, inline texts at most %d\n", max_voices, max_inline
    if (levels < wanted) { print "the run ended before its levels were played"; exit 1 }
    if (grown || status != 0) exit 1
    print "flat: every level started with what the first did"
  }' "$log"
