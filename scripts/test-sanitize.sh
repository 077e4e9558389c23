#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# build folder and runs them all. Any sanitizer report fails the run.
# Usage: scripts/test-sanitize.sh [ctest arguments, e.g. -R SerialFramer]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TALLYGLASS_ASAN_BUILD:-build-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLYGLASS_SANITIZE=ON -DTALLYGLASS_BUILD_BENCH=OFF
cmake --build "$build"
# Leaks count as failures; UBSan stops at the first report (the build uses
# -fno-sanitize-recover) and prints where.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 1200 -j2 "$@"
