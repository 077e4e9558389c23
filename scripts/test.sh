#!/usr/bin/env bash
# Builds everything and runs every test. A skipped test fails the run: on a machine
# set up by scripts/setup.sh nothing has a reason to be skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
results="$PWD/build/ctest-results.xml"
rm -f "$results"
status=0
ctest --test-dir build --output-on-failure --timeout 600 -j2 --output-junit "$results" | tee build/ctest-output.txt ||
  status=$?
skipped=$(grep -o -m1 'skipped="[0-9]*"' "$results" 2>/dev/null | grep -o '[0-9][0-9]*' || true)
echo "Skipped tests: ${skipped:-unknown}"
if [ "${skipped:-}" != 0 ]; then
  grep '(Skipped)' build/ctest-output.txt || true
  echo "Tests were skipped (or ctest's results are missing): the run fails." >&2
  exit 1
fi
[ "$status" = 0 ] || exit "$status"
bash scripts/test-package.sh
