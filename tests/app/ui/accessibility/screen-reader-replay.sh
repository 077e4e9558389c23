#!/usr/bin/env bash
# The window read by a screen reader during a replay: the real window and service
# (REPLAY_WINDOW) on a real X server (Xvfb), Qt's accessibility bridge on, and two
# AT-SPI clients on a private session bus. One walks the whole accessible tree
# again and again; the other plays, pauses, seeks, writes and changes the
# scoreboard through the same accessibility actions. Fails if the window dies or
# a client fails; a missing X server, AT-SPI bus or pyatspi is a failure too.
# Given STALE_CHECK (the stale-accessible-check module), it is preloaded into the
# window and any accessibility question about a deleted object fails the run,
# crash or not.
#   screen-reader-replay.sh REPLAY_WINDOW CAPTURE.pcap [SECONDS [STALE_CHECK]]
set -euo pipefail

window_bin=$1
capture=$2
seconds=${3:-20}
stale_check=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)

fail() { echo "screen-reader-replay: $*" >&2; exit 1; }
for tool in Xvfb dbus-daemon /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
done
/usr/bin/python3 -c 'import pyatspi' || fail "python3-pyatspi is missing (run scripts/setup.sh)"
[ -x "$window_bin" ] || fail "no window program at $window_bin"
[ -f "$capture" ] || fail "no capture at $capture"
[ -z "$stale_check" ] || [ -f "$stale_check" ] || fail "no stale-pointer check at $stale_check"

source "$root/scripts/xvfb-session.sh"
temp_home operator
start_xvfb 1366x768

# A private session bus, so the accessibility bus it starts is ours alone.
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
[ -s "$work/bus" ] || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/at-spi.log" 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The window runs on the X server started here, whatever platform the caller runs
# its other tests on (QT_QPA_PLATFORM=offscreen ctest keeps it off the bus).
export QT_QPA_PLATFORM=xcb

# Settings as an operator left them: text files and the recording into a folder of
# the test, the scoreboard with scores and period chosen, no home team yet.
out="$work/out"
mkdir -p "$out" "$XDG_CONFIG_HOME/Kestrin"
cat >"$XDG_CONFIG_HOME/Kestrin/settings.json" <<EOF
{
  "text_enabled": true,
  "json_enabled": true,
  "json_format": "jsonl",
  "json_path": "$out/kestrin.jsonl",
  "paths": {"clock": "$out/clock.txt", "shotclock": "$out/shotclock.txt", "light_score": "$out/light_score.txt",
            "dark_score": "$out/dark_score.txt", "period": "$out/period.txt"},
  "selected": "20|2a02|00:12:4b:00:0a:1c:0f:02"
}
EOF

preload=()
if [ -n "$stale_check" ]; then
  preload=(env LD_PRELOAD="$stale_check" STALE_ACCESSIBLE_REPORT="$work/stale")
fi
"${preload[@]}" "$window_bin" "$capture" >"$work/window.log" 2>&1 &
window=$!
pids+=($window)

client="$here/atspi_client.py"
/usr/bin/python3 "$client" act --seconds "$seconds" --out "$out" >"$work/act.log" 2>&1 &
actor=$!
/usr/bin/python3 "$client" walk --seconds "$seconds" >"$work/walk.log" 2>&1 &
walker=$!
walk_status=0
wait "$walker" || walk_status=$?
act_status=0
wait "$actor" || act_status=$?

# Alive: still running, not a zombie waiting to be reaped.
alive=no
if [ -r "/proc/$window/stat" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$window/stat"; then alive=yes; fi
for log in walk act; do sed "s/^/[$log] /" "$work/$log.log"; done
if [ "$alive" = no ]; then
  wait "$window" && code=0 || code=$?
  sed 's/^/[window] /' "$work/window.log" | tail -n 40
  fail "the window died during the run (exit status $code$([ "$code" -gt 128 ] && echo ", signal $((code - 128))"))"
fi
if [ -n "$stale_check" ]; then
  grep -qx watching "$work/stale" 2>/dev/null || fail "the stale-pointer check did not start in the window"
  if grep -q '^stale ' "$work/stale"; then
    sed 's/^/[stale] /' "$work/stale" | head -n 60
    fail "the accessibility layer was asked about $(grep -c '^stale ' "$work/stale") deleted object(s)"
  fi
fi
[ "$walk_status" -eq 0 ] || fail "the tree walker failed"
[ "$act_status" -eq 0 ] || fail "the accessibility actions failed"
echo "screen-reader-replay: the window stayed up for ${seconds} s of walks and actions"
