#!/usr/bin/env bash
# Renders the Tallyglass window under Xvfb in two situations, each at a 1280 x 720
# laptop's and a 1920 x 1080 desktop's usable size, and saves them as
#   docs/window-live-{1280,1920}.png   a simulated Linkfob, live and writing
#   docs/window-alert-{1280,1920}.png  the same receiver unplugged: the alert showing
# then a contact sheet of the window in its tallest on-air state at 1280 x 720, with
# DejaVu, Noto, Liberation and Cantarell, at 100, 125 and 150 %, light and dark:
#   docs/window-contact-sheet.png
# then a venue of four pools, four outputs with Pool C open, at 1366 x 720:
#   docs/window-four-pools.png, docs/window-four-pools-dark.png
# and then the browser overlay's pictures, one output's and two side by side
# (scripts/overlay-screenshot.sh).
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
cmake --build "$build" --target tallyglass tallyglass-shots linkfob-sim layout-probe
sim="$build/tools/linkfob-sim/linkfob-sim"

source scripts/xvfb-session.sh
temp_home operator
mkdir -p "$HOME/Documents"

start_xvfb 1920x1080
export QT_QPA_PLATFORM=xcb # the X server above, whatever the caller's environment says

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
echo "Saved docs/window-live-1280.png, docs/window-live-1920.png, docs/window-alert-1280.png and docs/window-alert-1920.png"

# The contact sheet: each font through a fontconfig file that offers only it.
probe="$build/tests/app/ui/layout-probe"
fontconfig_for() { # FAMILY MONO FILE... ; prints the configuration file's path
  local family=$1 mono=$2 dir
  shift 2
  dir=$(mktemp -d "$work/font.XXXXXX")
  mkdir -p "$dir/fonts"
  for file in "$@"; do ln -s "$file" "$dir/fonts/"; done
  {
    echo '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
    echo "<dir>$dir/fonts</dir><cachedir>$dir/cache</cachedir>"
    for generic in sans-serif "Sans Serif" sans; do
      echo "<alias binding=\"same\"><family>$generic</family><prefer><family>$family</family></prefer></alias>"
    done
    echo "<alias binding=\"same\"><family>monospace</family><prefer><family>$mono</family></prefer></alias>"
    echo '</fontconfig>'
  } >"$dir/fonts.conf"
  echo "$dir/fonts.conf"
}
dejavu=/usr/share/fonts/truetype/dejavu noto=/usr/share/fonts/truetype/noto
liberation=/usr/share/fonts/truetype/liberation2 cantarell=/usr/share/fonts/opentype/cantarell
declare -A conf points
conf[DejaVu]=$(fontconfig_for "DejaVu Sans" "DejaVu Sans Mono" $dejavu/DejaVuSans.ttf $dejavu/DejaVuSans-Bold.ttf $dejavu/DejaVuSansMono.ttf $dejavu/DejaVuSansMono-Bold.ttf)
conf[Noto]=$(fontconfig_for "Noto Sans" "Noto Sans Mono" $noto/NotoSans-Regular.ttf $noto/NotoSans-Bold.ttf $noto/NotoSansMono-Regular.ttf $noto/NotoSansMono-Bold.ttf)
conf[Liberation]=$(fontconfig_for "Liberation Sans" "Liberation Mono" $liberation/LiberationSans-Regular.ttf $liberation/LiberationSans-Bold.ttf $liberation/LiberationMono-Regular.ttf $liberation/LiberationMono-Bold.ttf)
conf[Cantarell]=$(fontconfig_for "Cantarell" "DejaVu Sans Mono" $cantarell/Cantarell-Regular.otf $cantarell/Cantarell-Bold.otf $dejavu/DejaVuSansMono.ttf $dejavu/DejaVuSansMono-Bold.ttf)
points=([DejaVu]=10 [Noto]=10 [Liberation]=10 [Cantarell]=11)
tiles=()
for style in light dark; do
  for font in DejaVu Noto Liberation Cantarell; do
    for scale in 1 1.25 1.5; do
      dir="$work/sheet/$font ${points[$font]} pt, scale $scale, $style"
      mkdir -p "$dir"
      FONTCONFIG_FILE=${conf[$font]} QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=offscreen \
        "$probe" --point "${points[$font]}" --appearance "$style" --shots "$dir" >"$dir/probe.log" 2>&1 ||
        { cat "$dir/probe.log"; echo "screenshots: $font at $scale ($style) does not fit" >&2; exit 1; }
      tiles+=("$dir/state-2.png")
    done
  done
done
QT_QPA_PLATFORM=offscreen "$probe" --sheet docs/window-contact-sheet.png "${tiles[@]}"
echo "Saved docs/window-contact-sheet.png"

# A venue of four pools at 1366 x 720 on the X server, Pool C open: DejaVu light, Noto dark.
for shot in "DejaVu light window-four-pools" "Noto dark window-four-pools-dark"; do
  read -r font style name <<<"$shot"
  dir="$work/pools/$font-$style"
  mkdir -p "$dir"
  FONTCONFIG_FILE=${conf[$font]} "$probe" --pools --point "${points[$font]}" --appearance "$style" \
    --width 1366 --height 720 --shots "$dir" >"$dir/probe.log" 2>&1 ||
    { cat "$dir/probe.log"; echo "screenshots: four pools in $font ($style) do not fit" >&2; exit 1; }
  cp "$dir/pools-pool-c.png" "docs/$name.png"
done
echo "Saved docs/window-four-pools.png and docs/window-four-pools-dark.png"
bash scripts/overlay-screenshot.sh
