#!/usr/bin/env bash
# Runs a command on a private Xvfb display with 24-bit colour (xvfb-run's
# default screen has 8 bits) and the openbox window manager, for the tests
# that need a real window the way a player's desktop has one: frames around
# windows, maximise, fullscreen and minimise. QUILLFEN_XVFB_SCREEN picks the
# screen size (default 1280x1024).
set -euo pipefail
#
# It also runs in a D-Bus session of its own, as a desktop session does.
# Without a session bus SDL's D-Bus calls (the screensaver, input methods)
# make libdbus fork a child to start one; under AddressSanitizer that child
# can deadlock in malloc before it runs anything (another thread held the
# allocator's lock at the fork), and the game waits for it for ever.
screen=${QUILLFEN_XVFB_SCREEN:-1280x1024}
session=()
if command -v dbus-run-session >/dev/null; then session=(dbus-run-session --); fi
exec xvfb-run -a -s "-screen 0 ${screen}x24" "${session[@]}" "$(dirname "$0")/with_window_manager.sh" "$@"
