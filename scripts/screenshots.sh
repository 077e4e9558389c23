#!/usr/bin/env bash
# Renders the Tallyglass window under Xvfb in two situations, each at a 1366 x 768
# laptop's and a 1920 x 1080 desktop's usable size, and saves them as
#   docs/window-live-{1366,1920}.png   a simulated Linkfob, live and writing
#   docs/window-alert-{1366,1920}.png  the same receiver unplugged: the alert showing
# and then the browser overlay's picture (scripts/overlay-screenshot.sh).
# With --measure it saves nothing and prints the app's CPU use instead: idle (no
# receiver, no replay) and replaying the demo capture at 1x with writing on, each
# from the process's CPU time over 30 s.
# Everything runs as a fresh user in a temporary home folder; nothing else is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
measure=false
[ "${1:-}" = "--measure" ] && measure=true

bash scripts/setup.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tallyglass tallyglass-shots linkfob-sim
sim="$build/tools/linkfob-sim/linkfob-sim"

source scripts/xvfb-session.sh
temp_home operator
mkdir -p "$HOME/Documents"

start_xvfb 1920x1080

# The demo capture: ten simulated minutes of three pools.
"$sim" --duration 600 --pcap "$work/demo.pcap"

# CPU seconds (user + system) the process has used so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"; }

if $measure; then
  "$build/app/ui/shell/tallyglass" >/dev/null 2>&1 &
  app=$!
  pids+=($app)
  sleep 3 # let it start
  before=$(cpu_seconds "$app")
  sleep 30
  after=$(cpu_seconds "$app")
  awk -v a="$after" -v b="$before" 'BEGIN { printf "idle: %.3f%% of one core over 30 s\n", 100 * (a - b) / 30 }'
  kill -TERM "$app"
  "$build/tools/shots/tallyglass-shots" --capture "$work/demo.pcap" --measure 30
  exit 0
fi

# A simulated receiver on a pseudo-terminal, offered as the only USB Linkfob.
mkdir -p "$work/dev"
"$sim" --pty --link "$work/dev" --duration 0 >"$work/sim.log" 2>&1 &
receiver=$!
pids+=($receiver)
for _ in $(seq 50); do [ -e "$work/dev/ttyACM0" ] && break; sleep 0.1; done

mkdir -p docs
"$build/tools/shots/tallyglass-shots" --devices "$work/dev" --receiver-pid "$receiver" --out docs
echo "Saved docs/window-live-1366.png, docs/window-live-1920.png, docs/window-alert-1366.png and docs/window-alert-1920.png"
bash scripts/overlay-screenshot.sh
