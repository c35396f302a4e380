#!/usr/bin/env bash
# Installs the Debian packages of one list that are missing:
#   scripts/deps.sh play   building and playing the game (./play.sh)
#   scripts/deps.sh test   that, and everything the tests, the benchmarks, the
#                          fuzzers and the Debian package need (./test.sh,
#                          ./bench.sh, ./fuzz.sh)
# Uses sudo when not run as root.
set -euo pipefail

play_packages=(
  cmake g++ make ninja-build pkg-config  # the build runs on Ninja (CMAKE_GENERATOR in the scripts)
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev
  fonts-roboto-unhinted  # the game's font, copied into its assets
  nlohmann-json3-dev     # the runner's debug adapter and profile files
  libzstd-dev            # the runner's rewind ring and replay files
  libdw-dev              # the runner's crash lines: file and line from the module's DWARF
)
test_packages=(
  "${play_packages[@]}"
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev  # the fuzzers
  python3-clang-14 libclang1-14  # the source instrumenter of the debug build of the game
  fonts-dejavu-core      # the text tests' font
  xvfb xauth xdotool openbox x11-utils dbus-daemon  # windows under a window manager and a D-Bus session, looked at through X
  ffmpeg                 # so the recording's video muxing runs instead of being skipped
  dpkg-dev file desktop-file-utils  # cpack -G DEB and the package test
  lintian appstream man-db  # the package test: Debian's checks, the AppStream metadata, the manual page
)

case "${1:-}" in
  play) packages=("${play_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/deps.sh play|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
