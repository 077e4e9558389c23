#!/usr/bin/env bash
# Builds Tallyglass and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -x build/app/ui/tallyglass ]; then
  exec build/app/ui/tallyglass "$@"
else
  echo "Everything built. The Tallyglass window is still being written; this command will launch it once it exists."
fi
