#!/usr/bin/env bash
# End-to-end check of the OBS push against a real OBS (not part of CI).
# Installs Debian's obs-studio when missing, starts OBS headless under Xvfb with a
# generated profile and a scene holding the five Tallyglass text inputs plus one
# text source that reads the game clock's text file, replays the demo capture
# through the app's service with the text files, the recording and the OBS push
# on, and checks through GetInputSettings and GetSourceScreenshot that OBS shows
# what was published. Prints the latency from publication to a changed OBS
# picture for the push and for the text file, side by side.
#   scripts/obs-e2e.sh [seconds] [fps]   (default 60 seconds of replay at 1x, OBS at 60 fps)
# OBS applies new settings of a text source at its next video frame, so the frame
# rate bounds the push path's latency from below: up to 17 ms at 60 fps, 33 ms at 30.
# Everything runs in a temporary home folder; nothing else is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
fps="${2:-60}"

bash scripts/setup.sh obs-studio
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tallyglass-obs-e2e

source scripts/xvfb-session.sh
temp_home home
mkdir -p "$work/out"

# A free port for obs-websocket and a fresh password, kept in a file only we read.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
umask 077
python3 -c 'import secrets; print(secrets.token_urlsafe(24))' >"$work/password"
umask 022

python3 - "$XDG_CONFIG_HOME/obs-studio" "$port" "$work/password" "$work/out/clock.txt" "$fps" <<'PY'
import json, os, sys
root, port, password_file, clock_file, fps = sys.argv[1:]
password = open(password_file).read().strip()
os.makedirs(f"{root}/basic/profiles/Tallyglass", exist_ok=True)
os.makedirs(f"{root}/basic/scenes", exist_ok=True)
version = (29 << 24) | (0 << 16) | 2
with open(f"{root}/global.ini", "w") as ini:
    ini.write(f"""[General]
FirstRun=true
LastVersion={version}

[Basic]
Profile=Tallyglass
ProfileDir=Tallyglass
SceneCollection=Tallyglass
SceneCollectionFile=Tallyglass

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort={port}
AlertsEnabled=false
AuthRequired=true
ServerPassword={password}
""")
with open(f"{root}/basic/profiles/Tallyglass/basic.ini", "w") as ini:
    ini.write(f"""[General]
Name=Tallyglass

[Video]
BaseCX=1280
BaseCY=720
OutputCX=1280
OutputCY=720
FPSType=1
FPSInt={fps}

[Output]
Mode=Simple
""")
# The same font everywhere, so both clock sources draw the same text identically.
font = {"face": "DejaVu Sans Mono", "style": "Book", "size": 64, "flags": 0}
inputs = ["Tallyglass Shot Clock", "Tallyglass Game Clock", "Tallyglass Light Score",
          "Tallyglass Dark Score", "Tallyglass Period"]
sources = [{"id": "text_ft2_source", "versioned_id": "text_ft2_source_v2", "name": name,
            "settings": {"text": "", "font": font}} for name in inputs]
sources.append({"id": "text_ft2_source", "versioned_id": "text_ft2_source_v2", "name": "File Game Clock",
                "settings": {"from_file": True, "text_file": clock_file, "font": font}})
items = [{"name": source["name"], "id": i + 1, "visible": True, "locked": False,
          "pos": {"x": 40.0 + 600 * (i // 3), "y": 40.0 + 200 * (i % 3)}, "scale": {"x": 1.0, "y": 1.0},
          "rot": 0.0, "align": 5}
         for i, source in enumerate(sources)]
scene = {"id": "scene", "versioned_id": "scene", "name": "Scene",
         "settings": {"id_counter": len(items), "custom_size": False, "items": items}}
collection = {"name": "Tallyglass", "current_scene": "Scene", "current_program_scene": "Scene",
              "scene_order": [{"name": "Scene"}], "sources": [scene] + sources, "groups": [],
              "transitions": [], "current_transition": "Fade", "transition_duration": 300}
with open(f"{root}/basic/scenes/Tallyglass.json", "w") as out:
    json.dump(collection, out)
PY

# OBS follows a text file only if it exists when OBS loads the source.
for field in shotclock clock light_score dark_score period; do : >"$work/out/$field.txt"; done

start_xvfb 1280x800

obs --collection Tallyglass --profile Tallyglass --multi --disable-missing-files-check \
  >"$work/obs.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done

sample="$(pwd)/samples/linkfob-demo.pcap"
# The "long63" scoreboard: clocks, scores and period, its game clock running throughout.
scoreboard="20|2a02|00:12:4b:00:0a:1c:0f:02"
status=0
"$build/tools/obs-e2e/tallyglass-obs-e2e" --capture "$sample" --select "$scoreboard" \
  --url "ws://127.0.0.1:$port" --password-file "$work/password" --out "$work/out" --seconds "$seconds" || status=$?
if [ "$status" -ne 0 ] || [ -n "${OBS_E2E_DEBUG:-}" ]; then
  echo "--- OBS log (last lines) ---"
  tail -n "${OBS_LOG_LINES:-40}" "$work/obs.log"
fi
exit "$status"
