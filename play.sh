#!/usr/bin/env bash
# Installs what is missing, builds in Release and plays the game: in a window
# when there is a display; without one, the autoplay bot plays two levels
# headless and pictures of the loading screen, the maze in play, the
# completion screen and the picker go to out/.
# Options after the script name go to the host runner (build/bin/quillfen
# --help lists them).
set -euo pipefail
cd "$(dirname "$0")"

scripts/deps.sh play
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}  # as ./test.sh makes its trees
# Playing needs neither GoogleTest nor Google Benchmark: tests and benchmarks
# off (./test.sh turns them on again in the same build/).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLFEN_TESTS=OFF -DQUILLFEN_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target quillfen

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/quillfen "$@"
fi

echo "No display: the autoplay bot plays two levels headless."
mkdir -p out
build/bin/quillfen --headless --autoplay --levels 2 --screenshot-screens out "$@"
echo "Pictures of the screens are in $(pwd)/out:"
for name in loading play complete picker; do
  [ -f "out/$name.png" ] && echo "  out/$name.png"
done
