#!/usr/bin/env bash
# Makes the Debian package and checks it as an operator's machine would see it:
# lintian finds no errors, the menu entry and the AppStream data validate, the
# package holds every file it should with dependencies found from the binaries,
# and the programs taken out of it (no install, no build tree) print their version
# and the window starts under Xvfb and stays up. Part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"

bash scripts/package.sh >"$build/package.log" 2>&1 || { cat "$build/package.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/tallyglass_${version}_amd64.deb"

fail() {
  echo "test-package: $*" >&2
  exit 1
}
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
[ -f "$deb" ] || fail "no $deb"
echo "test-package: checking $deb"

source scripts/xvfb-session.sh

# lintian: warnings are shown, errors fail.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6bluetooth6 libc6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library (found: $depends)"
done

root="$work/root"
dpkg -x "$deb" "$root"
desktops=("$root"/usr/share/applications/*.desktop)
[ ${#desktops[@]} -eq 1 ] && [ -f "${desktops[0]}" ] || fail "expected one menu entry, found: ${desktops[*]}"
id=$(basename "${desktops[0]}" .desktop)

expected=(
  usr/bin/tallyglass usr/bin/linkfob-sim usr/bin/cts-inspect
  "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml"
  usr/share/icons/hicolor/scalable/apps/tallyglass.svg
  usr/share/man/man1/tallyglass.1.gz usr/share/man/man1/linkfob-sim.1.gz usr/share/man/man1/cts-inspect.1.gz
  usr/share/tallyglass/linkfob-demo.pcap
  usr/share/doc/tallyglass/copyright usr/share/doc/tallyglass/changelog.gz
)
sizes=(16 22 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tallyglass.png"); done
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in "${expected[@]}"; do
  grep -qxF "./$path" <<<"$listing" || fail "the package lacks /$path"
done
cmp -s samples/linkfob-demo.pcap "$root/usr/share/tallyglass/linkfob-demo.pcap" || fail "the demo capture differs"

# Each PNG is as large as the folder it is in says.
for size in "${sizes[@]}"; do
  python3 - "$root/usr/share/icons/hicolor/${size}x${size}/apps/tallyglass.png" "$size" <<'PY' || fail "icon ${size}x${size}"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
width, height = struct.unpack(">II", data[16:24])
sys.exit(0 if data[:8] == b"\x89PNG\r\n\x1a\n" and width == height == int(sys.argv[2]) else 1)
PY
done

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Categories=AudioVideo;Video;" "$root/usr/share/applications/$id.desktop" || fail "menu categories"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# The programs run from the package alone: every library resolves on the system, none
# is looked for in the build tree, and each prints the project's version.
for program in tallyglass linkfob-sim cts-inspect; do
  binary="$root/usr/bin/$program"
  ! ldd "$binary" | grep -q "not found" || fail "$program: $(ldd "$binary" | grep "not found")"
  ! readelf -d "$binary" | grep -qE "RPATH|RUNPATH" || fail "$program has a run path"
  [ "$("$binary" --version)" = "$program $version" ] || fail "$program --version: $("$binary" --version)"
done

# The window comes up as a fresh operator's and stays up for a few seconds; a
# termination signal then quits it cleanly.
temp_home operator
start_xvfb 1280x900
"$root/usr/bin/tallyglass" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
shown=false
for _ in $(seq 200); do
  kill -0 "$app" 2>/dev/null || break
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tallyglass"'; then shown=true; break; fi
  sleep 0.1
done
$shown || { cat "$work/app.log"; fail "the window did not appear"; }
sleep 3
kill -0 "$app" 2>/dev/null || { cat "$work/app.log"; fail "the window did not stay up"; }
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { cat "$work/app.log"; fail "tallyglass ended with status $status"; }
! grep -iqE "error|critical|fatal" "$work/app.log" || { cat "$work/app.log"; fail "tallyglass reported errors"; }

echo "test-package: $deb passes"
