#!/usr/bin/env bash
# Makes the README's animated preview: the autoplay bot plays the first maze
# headless while the runner records it, and ffmpeg turns the frames from the
# loading screen to the completion into a small looping GIF (every second
# frame, 180 pixels wide, one shared palette).
#
#   scripts/preview.sh [BUILD_DIR [OUTPUT]]     (default: build docs/preview.gif)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$repo/build}
out=${2:-$repo/docs/preview.gif}
runner="$build_dir/bin/quillfen"
if [ ! -x "$runner" ]; then
  echo "preview.sh: no host runner in $build_dir/bin; build it first: cmake --build build --target quillfen" >&2
  exit 1
fi
if ! command -v ffmpeg >/dev/null; then
  echo "preview.sh: ffmpeg is not installed (Debian package ffmpeg)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

SDL_AUDIODRIVER=dummy "$runner" --headless --autoplay --levels 1 --frames 260 --record "$work/frames" --quiet
filters="select=not(mod(n\,2)),scale=180:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse=dither=bayer"
ffmpeg -loglevel error -y -framerate 60 -i "$work/frames/frame_%06d.png" -vf "$filters" -r 30 -loop 0 "$out"
echo "preview.sh: wrote $out ($(du -h "$out" | cut -f1))"
