#!/usr/bin/env bash
# Runs a command on a private Xvfb display with 24-bit colour (xvfb-run's
# default screen has 8 bits) and the openbox window manager, for the tests
# that need a real window the way a player's desktop has one: frames around
# windows, maximise, fullscreen and minimise. QUILLFEN_XVFB_SCREEN picks the
# screen size (default 1280x1024).
set -euo pipefail
screen=${QUILLFEN_XVFB_SCREEN:-1280x1024}
exec xvfb-run -a -s "-screen 0 ${screen}x24" "$(dirname "$0")/with_window_manager.sh" "$@"
