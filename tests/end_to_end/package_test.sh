#!/usr/bin/env bash
# The Debian packages as users get them: cpack makes them from the build tree,
# quillfen (the game) and quillfen-dev (the engine's SDK); their control
# fields and file lists are checked; lintian finds no error in either and no
# warning but the ones named below; the AppStream metadata validates; the
# manual page tells the options and the controls of --help; the programs are
# hardened; each one's Depends must cover every library that its programs
# load; the game, extracted into a scratch root,
# plays a level from another directory; and a new game, written and built
# with the extracted SDK, plays in the extracted runner.
#   tests/end_to_end/package_test.sh <cpack> <build dir> <work dir>
# The work dir is emptied first and keeps the package and the logs afterwards.
set -euo pipefail
# A pipe into grep reads to the end (no -q): with pipefail, a writer cut off
# by an early exit of grep would fail the check.

if [ $# -ne 3 ]; then
  echo "usage: tests/end_to_end/package_test.sh <cpack> <build dir> <work dir>" >&2
  exit 2
fi
cpack=$1
build_dir=$2
work=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

require_tool() {  # <program> <Debian package>
  if ! command -v "$1" >/dev/null; then
    echo "package_test: $1 is missing: install the Debian package $2 (scripts/deps.sh test does)" >&2
    exit 1
  fi
}
require_tool dpkg-shlibdeps dpkg-dev
require_tool file file
require_tool readelf binutils
require_tool desktop-file-validate desktop-file-utils
require_tool lintian lintian
require_tool appstreamcli appstream
require_tool man man-db

rm -rf "$work"
mkdir -p "$work"

# --- the package -------------------------------------------------------------

if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
the_package() {  # <name>: the one file cpack made of that package
  local debs
  shopt -s nullglob
  debs=("$work"/out/"$1"_*.deb)
  shopt -u nullglob
  if [ ${#debs[@]} -ne 1 ]; then
    echo "FAIL: cpack made ${#debs[@]} packages named $1_*.deb in $work/out, not one" >&2
    exit 1
  fi
  echo "${debs[0]}"
}
deb=$(the_package quillfen)
dev_deb=$(the_package quillfen-dev)

field() { dpkg-deb --field "$deb" "$1"; }
dev_field() { dpkg-deb --field "$dev_deb" "$1"; }
[ "$(field Package)" = quillfen ] || fail "Package is '$(field Package)', not quillfen"
[ "$(field Section)" = games ] || fail "Section is '$(field Section)', not games"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
dpkg-deb --info "$deb" | grep '^ Description: .' >/dev/null || fail "no Description"

# Every file under /usr, the programs where the launcher and the loader look.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }')
outside=$(awk '$1 !~ /^\.\/(usr\/.*)?$/' <<<"$contents")
[ -z "$outside" ] || fail "files outside /usr: $outside"
# A game's command is in /usr/games, and nothing of the game in /usr/bin.
grep -qx './usr/games/quillfen -> ../lib/games/quillfen/quillfen' <<<"$contents" ||
  fail "/usr/games/quillfen is not a relative link to ../lib/games/quillfen/quillfen"
! grep '^\./usr/bin/.' <<<"$contents" >/dev/null || fail "the game has files in /usr/bin: $(grep '^\./usr/bin/.' <<<"$contents")"
for file in usr/lib/games/quillfen/quillfen usr/lib/games/quillfen/libquillfen_maze.so \
  usr/lib/games/quillfen/libquillfen_maze_tools.so usr/lib/games/quillfen/libvexlor_graphics.so \
  usr/share/quillfen/assets/ui.ttf usr/share/quillfen/assets/canonical/cheese-goal.svg \
  usr/share/applications/quillfen.desktop usr/share/icons/hicolor/scalable/apps/quillfen.svg \
  usr/share/man/man6/quillfen.6.gz usr/share/metainfo/com.varnholtlabs.quillfen.metainfo.xml \
  usr/share/doc/quillfen/copyright usr/share/doc/quillfen/changelog.Debian.gz; do
  grep -qx "./$file" <<<"$contents" || fail "the package has no /$file"
done
# No maintainer script: the private libraries need no ldconfig.
for script in preinst postinst prerm postrm; do
  ! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -x "./$script" >/dev/null || fail "the package has a $script script"
done

root=$work/root
dpkg-deb -x "$deb" "$root"

# --- the launcher entry and the icons ------------------------------------------

desktop=$root/usr/share/applications/quillfen.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects quillfen.desktop"
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
grep -q '^Categories=.*\bGame;' "$desktop" || fail "quillfen.desktop is not in the Game category"
exec_program=$(desktop_key Exec | cut -d' ' -f1)
[ -x "$root/usr/games/$exec_program" ] || fail "Exec=$exec_program is not a program in /usr/games"
icon=$(desktop_key Icon)
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  file "$png" | grep "PNG image data, $size x $size," >/dev/null || fail "no $size x $size PNG icon $icon.png"
done
file "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" | grep 'SVG' >/dev/null || fail "no SVG icon $icon.svg"

# --- Debian's verdict: lintian ---------------------------------------------------

# Neither error nor warning (lintian's status says so, and any failure of its own).
status=0
lintian --fail-on error,warning --display-info "$deb" "$dev_deb" >"$work/lintian.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "lintian (status $status): $(grep -v 'root privileges' "$work/lintian.log")"
# Hardened as Debian's own packages: every program and library bound at start
# with read-only relocations, and the checked C library functions called.
hardening=$(grep -E '^I: .*hardening-' "$work/lintian.log" || true)
[ -z "$hardening" ] || fail "lintian: $hardening"
for program in usr/lib/games/quillfen/quillfen usr/lib/games/quillfen/libquillfen_maze.so \
  usr/lib/games/quillfen/libquillfen_maze_tools.so usr/lib/games/quillfen/libvexlor_graphics.so; do
  readelf -d "$root/$program" | grep -E 'BIND_NOW|Flags:.* NOW' >/dev/null || fail "/$program is not linked with -z now"
  readelf -lW "$root/$program" | grep GNU_RELRO >/dev/null || fail "/$program has no RELRO segment"
done
readelf --dyn-syms -W "$root/usr/lib/games/quillfen/quillfen" | grep -E '__[a-z_]+_chk@' >/dev/null ||
  fail "the runner calls no checked (_FORTIFY_SOURCE) function"

# The changelog names the package's version.
changelog_version=$(zcat "$root/usr/share/doc/quillfen/changelog.Debian.gz" | sed -n '1s/^quillfen (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$(field Version)" ] ||
  fail "changelog.Debian.gz's entry is for '$changelog_version', the package is $(field Version)"
grep -Eq '^Maintainer: .+ <[^@ ]+@[^@ ]+>$' <(dpkg-deb --field "$deb" Maintainer | sed 's/^/Maintainer: /') ||
  fail "the Maintainer '$(field Maintainer)' has no e-mail address"

# --- the software centres' entry: AppStream ---------------------------------------

metainfo=$root/usr/share/metainfo/com.varnholtlabs.quillfen.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate rejects the metainfo: $(cat "$work/appstream.log")"
grep -q "<launchable type=\"desktop-id\">quillfen.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch quillfen.desktop"
# Every screenshot of the README, with its caption (the picture's alt text).
readme=$(dirname "$0")/../../README.md
while read -r caption; do
  grep -qF "<caption>$caption</caption>" "$metainfo" || fail "the metainfo lacks the screenshot '$caption'"
done < <(grep -o '!\[[^]]*\](docs/screens/[^)]*)' "$readme" | sed 's/^!\[\([^]]*\)\].*/\1/')
[ "$(grep -c '<screenshot[ >]' "$metainfo")" -eq "$(grep -o '](docs/screens/' "$readme" | wc -l)" ] ||
  fail "the metainfo has not as many screenshots as the README"

# --- the manual page ----------------------------------------------------------------

manual=$root/usr/share/man/man6/quillfen.6.gz
gzip -t "$manual" || fail "quillfen.6.gz is no gzip file"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>"$work/man.err" >/dev/null ||
  fail "man cannot format quillfen.6"
[ ! -s "$work/man.err" ] || fail "man warns about quillfen.6: $(cat "$work/man.err")"
# Its words, from the roff source (formatted, words may be hyphenated at line ends).
zcat "$manual" | sed 's/\\-/-/g; s/\\f[BIR]//g; s/\\e/\\/g' | tr -s ' \n' '  ' >"$work/man.txt"
"$root/usr/games/quillfen" --help >"$work/help.txt"
# The first list of --help, right after the description, is the controls.
[ "$(grep -m1 -B1 '^  ' "$work/help.txt" | head -n1)" = Playing ] || fail "--help does not begin with the controls (Playing)"
for section in NAME SYNOPSIS DESCRIPTION PLAYING OPTIONS 'EXIT STATUS'; do
  LC_ALL=C.UTF-8 man -l "$manual" 2>/dev/null | col -b | grep -x "$section" >/dev/null ||
    fail "quillfen.6 has no section $section"
done
# Every option of --help, and every control of the README in its words, in both.
for option in $(grep -oE '^  --[a-z-]+' "$work/help.txt"); do
  grep -qF -- " $option " "$work/man.txt" || fail "quillfen.6 does not tell $option"
done
[ "$(grep -cE '^  --[a-z-]+' "$work/help.txt")" -ge 38 ] || fail "--help tells fewer options than the runner has"
help_flat=$(tr -s ' \n' '  ' <"$work/help.txt")
while IFS='|' read -r _ input action _; do
  input=$(sed 's/^ *//; s/ *$//; s/`//g' <<<"$input")
  action=$(sed 's/^ *//; s/ *$//; s/`//g' <<<"$action")
  for text in "$input" "$action"; do
    grep -qF -- "$text" <<<"$help_flat" || fail "--help lacks the control '$text'"
    grep -qF -- "$text" "$work/man.txt" || fail "quillfen.6 lacks the control '$text'"
  done
done < <(sed -n '/^## Controls$/,/^## Screens$/p' "$readme" | grep '^| ' | grep -v '^| input \|^| button \|^| ---')

# --- Depends ---------------------------------------------------------------------

# Package names in a relationship field, without versions and alternatives' bars.
package_names() { tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u; }
depends=$(field Depends | package_names)
if [ -z "$depends" ]; then
  echo "FAIL: the package has no Depends" >&2
  exit 1
fi

# The package that ships a file, found by the path the loader used, by the
# same path in the other half of the merged /usr, or by the file it links to.
owner_of() {
  local path=$1 real candidate line
  real=$(readlink -f "$path")
  for candidate in "$path" "/usr$path" "${path#/usr}" "$real" "/usr$real" "${real#/usr}"; do
    line=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v 'diversion by' | head -n1) || continue
    [ -n "$line" ] || continue
    line=${line%%: /*}
    line=${line%%,*}
    echo "${line%%:*}"
    return 0
  done
  return 1
}

# The package or a name it provides is in the list.
named_in() {  # <package> <list>
  local provided
  grep -qx "$1" <<<"$2" && return 0
  provided=$(dpkg-query -W -f='${Provides}' "$1" 2>/dev/null | package_names)
  [ -n "$provided" ] && grep -qxF -f <(echo "$provided") <<<"$2"
}

# Every program of a package loads only what its Depends brings.
check_loads() {  # <Depends names> <program paths under the root>...
  local depends=$1 closure program loaded paths needed name path owner
  shift
  for base in libc6 libstdc++6 libgcc-s1; do
    grep -qx "$base" <<<"$depends" || fail "Depends lacks $base"
  done
  # Every package that installing Depends installs, Depends itself included.
  closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances $depends | grep -v '^ ' | tr -d '<>' | sort -u)
  for program in "$@"; do
    loaded=$(ldd "$root/$program")
    if grep -q 'not found' <<<"$loaded"; then
      fail "/$program: libraries not found: $(grep 'not found' <<<"$loaded" | tr -s ' \t' ' ')"
    fi
    # name => path, and the loader itself by its path alone.
    paths=$(awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 } $1 ~ /^\// { print $1, $1 }' <<<"$loaded")
    needed=$(readelf -d "$root/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    while read -r name path; do
      if ! owner=$(owner_of "$path"); then
        fail "/$program loads $path, which no installed package ships"
        continue
      fi
      if grep -qx "$name" <<<"$needed" || [ "$name" = "$path" ]; then
        # Linked directly: the package must be named in Depends.
        named_in "$owner" "$depends" || fail "/$program links $name from $owner, which Depends does not name"
      else
        # Loaded by another library: a package that Depends brings must ship it.
        named_in "$owner" "$closure" || fail "/$program loads $path from $owner, which Depends does not bring"
      fi
    done <<<"$paths"
  done
}

check_loads "$depends" usr/lib/games/quillfen/quillfen usr/lib/games/quillfen/libquillfen_maze.so \
  usr/lib/games/quillfen/libquillfen_maze_tools.so usr/lib/games/quillfen/libvexlor_graphics.so

# --- the SDK's package -------------------------------------------------------------

[ "$(dev_field Package)" = quillfen-dev ] || fail "Package is '$(dev_field Package)', not quillfen-dev"
[ "$(dev_field Section)" = libdevel ] || fail "the SDK's Section is '$(dev_field Section)', not libdevel"
[ "$(dev_field Version)" = "$(field Version)" ] || fail "the SDK's Version differs from the game's"
dpkg-deb --info "$dev_deb" | grep '^ Description: .' >/dev/null || fail "the SDK has no Description"
dev_depends=$(dev_field Depends)
grep -q "quillfen (= $(field Version))" <<<"$dev_depends" ||
  fail "the SDK's Depends ($dev_depends) does not name quillfen of its own version"
dev_contents=$(dpkg-deb --contents "$dev_deb" | awk '{ print $6 }')
outside=$(awk '$1 !~ /^\.\/(usr\/.*)?$/' <<<"$dev_contents")
[ -z "$outside" ] || fail "the SDK has files outside /usr: $outside"
for file in usr/bin/vexlor-new-game usr/bin/vexlor-state-tree-gen usr/bin/vexlor-sound-synth \
  usr/include/vexlor/vexlor_game_seam.hpp usr/include/vexlor/vexlor_jit_api.h usr/include/vexlor/vexlor_frame_writer.hpp \
  usr/lib/libvexlor_dynload.a usr/lib/libvexlor_bridge.a usr/lib/libvexlor_game_kit.a usr/lib/libvexlor_common.a \
  usr/lib/cmake/Vexlor/VexlorConfig.cmake usr/lib/cmake/Vexlor/VexlorConfigVersion.cmake \
  usr/share/vexlor/engine_root.tree usr/share/doc/quillfen-dev/copyright usr/share/doc/quillfen-dev/changelog.Debian.gz \
  usr/share/doc/quillfen-dev/NEW_GAME.md usr/share/man/man1/vexlor-new-game.1.gz \
  usr/share/man/man1/vexlor-state-tree-gen.1.gz usr/share/man/man1/vexlor-sound-synth.1.gz; do
  grep -qx "./$file" <<<"$dev_contents" || fail "the SDK's package has no /$file"
done
dpkg-deb -x "$dev_deb" "$root"
# Its libraries' packages, beside the game's package it was checked to name.
check_loads "$(dev_field Depends | package_names | grep -vx quillfen)" usr/bin/vexlor-state-tree-gen \
  usr/bin/vexlor-sound-synth

# --- the game from the package -----------------------------------------------------

# A user's run: another working directory, a home of its own, no variable
# pointing at the build tree.
elsewhere=$work/elsewhere
mkdir -p "$elsewhere" "$work/home"
status=0
(cd "$elsewhere" && env -u VEXLOR_RUNTIME_LIBRARY_PATH -u VEXLOR_RUNTIME_DLL_PATH -u VEXLOR_STORAGE_DIR \
  -u XDG_DATA_HOME -u LD_LIBRARY_PATH HOME="$work/home" \
  "$root/usr/games/quillfen" --headless --autoplay --levels 1 --seconds 300 --screenshot-screens screens \
  --screenshot last.png) >"$work/run.out" 2>"$work/run.err" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/run.err" >&2
  fail "the packaged quillfen exited with status $status"
fi
file "$elsewhere/screens/complete.png" | grep 'PNG image data' >/dev/null ||
  fail "the packaged game never showed the completion screen: $(tail -n 3 "$work/run.err")"
file "$elsewhere/last.png" | grep 'PNG image data' >/dev/null || fail "the packaged game wrote no last frame"

# --- a game of one's own from the packages -----------------------------------------

# Written and built with the extracted SDK (the CMake package finds its files
# from where it lies), played by the extracted runner.
new_game=$work/new_game
if ! "$root/usr/bin/vexlor-new-game" "$new_game" packaged >"$work/new_game.log" 2>&1 ||
  ! cmake -S "$new_game" -B "$new_game/build" -DCMAKE_PREFIX_PATH="$root/usr" >>"$work/new_game.log" 2>&1 ||
  ! cmake --build "$new_game/build" -j2 >>"$work/new_game.log" 2>&1; then
  tail -n 20 "$work/new_game.log" >&2
  fail "a new game does not build with the packaged SDK"
else
  status=0
  (cd "$elsewhere" && env -u VEXLOR_RUNTIME_LIBRARY_PATH -u VEXLOR_RUNTIME_DLL_PATH -u LD_LIBRARY_PATH \
    HOME="$work/home" "$root/usr/games/quillfen" --headless --frames 60 --module "$new_game/build/libpackaged.so" \
    --screenshot new_game.png) >>"$work/new_game.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "the packaged runner could not play the new game (status $status): $(tail -n 3 "$work/new_game.log")"
  file "$elsewhere/new_game.png" | grep 'PNG image data, 640 x 480' >/dev/null ||
    fail "the new game drew no 640 x 480 frame"
fi

if [ "$failures" -ne 0 ]; then
  echo "package_test: $failures failures; the package and the logs are in $work" >&2
  exit 1
fi
echo "package_test: $(basename "$deb") and $(basename "$dev_deb"): their Depends cover every library their" \
  "programs load, the game played a level from $root, and a new game built with the SDK played there"
