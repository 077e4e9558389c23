#!/usr/bin/env bash
# Renders docs/overlay.png: the browser overlay in headless Chromium over a generated
# pool picture, showing the demo capture's second scoreboard 20 s in (the service
# replays it on a fake clock, so the picture comes out the same every time),
# docs/overlays-two-pools.png: two outputs' overlays side by side, the second output
# on the third scoreboard (scores and period), each page on its own /overlay/<output> address,
# and docs/overlay-goal.png, the first picture with the GOAL banner of a goal for Dark.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tallyglass-overlay-shot

mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build/tools/overlay-shot/tallyglass-overlay-shot" \
  --capture samples/linkfob-demo.pcap --clock '20|2a02|00:12:4b:00:0a:1c:0f:02' --seconds 20 \
  --out docs/overlay.png
QT_QPA_PLATFORM=offscreen "$build/tools/overlay-shot/tallyglass-overlay-shot" \
  --capture samples/linkfob-demo.pcap --clock '20|2a02|00:12:4b:00:0a:1c:0f:02' --seconds 20 \
  --second '25|2a03|00:12:4b:00:0a:1c:0f:03' --out docs/overlays-two-pools.png
QT_QPA_PLATFORM=offscreen "$build/tools/overlay-shot/tallyglass-overlay-shot" \
  --capture samples/linkfob-demo.pcap --clock '20|2a02|00:12:4b:00:0a:1c:0f:02' --seconds 20 \
  --goal dark --out docs/overlay-goal.png
