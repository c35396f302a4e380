#!/usr/bin/env bash
# The frames of level loads, as a player sees them: for each tier the bot
# plays LEVELS levels (default 8) headless with --profile, and this reports
# the first level's slowest frame (the very first load: nothing decoded yet)
# and the slowest frame after it (every later load). A frame of a 60 Hz
# display lasts 16.7 ms.
#   scripts/level_loads.sh [LEVELS]
# Uses the Release build in build/ (./play.sh or ./test.sh makes it); the
# profiles and resource logs stay in build/level_loads/.
set -euo pipefail
cd "$(dirname "$0")/.."
levels=${1:-8}
out=build/level_loads
mkdir -p "$out"
printf '%-12s %28s %28s\n' tier "first level's slowest frame" "slowest frame after it"
for tier in easy moderate challenging insane; do
  rm -f "$out/$tier.log"
  build/bin/quillfen --headless --autoplay --levels "$levels" --tier "$tier" --quiet --new-game \
    --profile "$out/$tier.json" --resource-log "$out/$tier.log" 2>/dev/null
  python3 - "$tier" "$out/$tier.json" "$out/$tier.log" <<'PY'
import json, sys
tier, profile, log = sys.argv[1:]
frames = {e["args"]["frame"]: e["dur"] / 1000.0
          for e in json.load(open(profile))["traceEvents"] if e.get("name") == "frame" and e.get("ph") == "X"}
# The resource log's first line is written when the first level starts to play.
first_play = int(open(log).readline().split()[0].split("=")[1])
first = max((d, f) for f, d in frames.items() if f <= first_play)
later = max((d, f) for f, d in frames.items() if f > first_play)
print(f"{tier:<12} {first[0]:17.2f} ms (frame {first[1]:>4}) {later[0]:17.2f} ms (frame {later[1]:>5})")
PY
done
