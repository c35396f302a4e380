#!/usr/bin/env bash
# Writes a picture of every screen of the game (loading, loading failed,
# picker, play, play menu, completion, layout error) with the built host
# runner, headless, at three sizes: the 405 x 900 window the game asks for,
# a 1080 x 1200 window (the canvas letterboxed) and 405 x 900 at twice the
# pixel density. Names are <screen>-<size>.png, the size 405x900, 1080x1200
# or 405x900@2x. optipng, when installed, shrinks them without loss.
#
#   scripts/screens.sh [BUILD_DIR [OUTPUT_DIR]]     (default: build docs/screens)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$repo/build}
out=${2:-$repo/docs/screens}
bin="$build_dir/bin"
if [ ! -x "$bin/quillfen" ]; then
  echo "screens.sh: no host runner in $bin; build it first: cmake --build build --target quillfen" >&2
  exit 1
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy

# The game without one of its sounds, for the screen of a failed load.
mkdir -p "$work/broken"
cp -r "$bin/quillfen" "$bin/libquillfen_maze.so" "$bin/libvexlor_graphics.so" "$bin/assets" "$work/broken/"
rm "$work/broken/assets/ui.wav"

# The centre of the gear button of a window, in window units: the 540 x 1200
# canvas fitted into the window, the button 56 units square at (452, 49).
gear_centre() {
  awk -v w="$1" -v h="$2" 'BEGIN {
    s = w / 540; if (h / 1200 < s) s = h / 1200
    printf "%g %g", (w - 540 * s) / 2 + 480 * s, (h - 1200 * s) / 2 + 77 * s
  }'
}

# shoot WIDTH HEIGHT SCALE LABEL
shoot() {
  local width=$1 height=$2 scale=$3 label=$4
  local run=(--headless --quiet --window "${width}x${height}" --scale "$scale")
  local shots="$work/$label"

  # Loading, play, completion and picker, as the bot plays the first level.
  "$bin/quillfen" "${run[@]}" --autoplay --levels 1 --screenshot-screens "$shots" 2>/dev/null
  mv "$shots/loading.png" "$out/loading-$label.png"
  mv "$shots/play.png" "$out/play-$label.png"
  mv "$shots/complete.png" "$out/completion-$label.png"
  mv "$shots/picker.png" "$out/picker-$label.png"

  # The play menu, opened by a tap on the gear button once the level plays.
  local gear
  gear=$(gear_centre "$width" "$height")
  printf '40 pointer 1 down %s\n41 pointer 1 up %s\n' "$gear" "$gear" >"$work/menu.input"
  "$bin/quillfen" "${run[@]}" --input "$work/menu.input" --frames 50 --screenshot "$out/play-menu-$label.png"

  # A level whose sound is missing.
  "$work/broken/quillfen" "${run[@]}" --frames 60 --screenshot "$out/loading-failed-$label.png"

  # A usable area one unit wider than the window.
  "$bin/quillfen" "${run[@]}" --safe-area "0,0,$((width + 1)),$height" --frames 5 \
    --screenshot "$out/layout-error-$label.png"
}

shoot 405 900 1 405x900
shoot 1080 1200 1 1080x1200
shoot 405 900 2 405x900@2x

if command -v optipng >/dev/null; then
  optipng -quiet -o2 "$out"/*.png
else
  echo "screens.sh: optipng is not installed, so the pictures are left as written" >&2
fi
echo "screens.sh: pictures in $out"
