#!/usr/bin/env bash
# Builds Tallyglass and makes its Debian package, build/tallyglass_<version>_amd64.deb,
# which `sudo apt install ./build/tallyglass_<version>_amd64.deb` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what goes into the package; `cmake --build build --target package` would
# build the tests and benchmarks too.
cmake --build "$build" --target package-contents
cpack --config "$build/CPackConfig.cmake" -B "$build"
