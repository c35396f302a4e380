#!/usr/bin/env bash
# Starts openbox on $DISPLAY, waits until it manages the screen, runs the
# command and stops the window manager again. Without openbox the command
# runs on the bare display.
set -uo pipefail
if ! command -v openbox >/dev/null; then
  echo "with_window_manager.sh: openbox is not installed; running without a window manager" >&2
  exec "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
manager=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
"$@"
status=$?
kill "$manager" 2>/dev/null
wait "$manager" 2>/dev/null
exit $status
