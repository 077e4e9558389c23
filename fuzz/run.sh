#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz/, makes
# their seed corpora, and runs each target for SECONDS (default 60).
# Usage: fuzz/run.sh [SECONDS] [TARGET...]     FUZZ_JOBS=2 runs two targets at a time.
# A crash or broken invariant leaves its input in build-fuzz/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
all=(serial_framer cts_framer pcap_reader decoder recording settings)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")
jobs=${FUZZ_JOBS:-1}
build=$PWD/build-fuzz

bash scripts/setup.sh >/dev/null
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}" fuzz-seeds linkfob-sim

# Seeds: the tests' fixtures, a simulated game's byte stream and capture, and samples/.
mkdir -p "$build/corpus" "$build/artifacts" "$build/logs" "$build/sim"
ASAN_OPTIONS=detect_leaks=0 "$build/tools/linkfob-sim/linkfob-sim" --duration 120 --seed 7 \
  --serial "$build/sim/game.serial.bin" --pcap "$build/sim/game.pcap" >/dev/null
shopt -s nullglob
samples=(samples/*)
"$build/fuzz-seeds" "$build/corpus" "$PWD" "$build/sim/game.serial.bin" "$build/sim/game.pcap" "${samples[@]}"

declare -A maxlen=([serial_framer]=8192 [cts_framer]=8192 [pcap_reader]=16384 [decoder]=160
                   [recording]=8192 [settings]=4096)
run() {
  local target=$1 extra=()
  case $target in recording|settings) extra=(-dict=fuzz/json.dict) ;; esac
  mkdir -p "$build/corpus/$target"
  "$build/$target" -max_total_time="$seconds" -max_len="${maxlen[$target]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" \
    "$build/corpus/$target" >"$build/logs/$target.log" 2>&1
}

status=0
pids=()
for target in "${targets[@]}"; do
  run "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '%-14s %14s %10s %8s  %s\n' target executions exec/s corpus result
for target in "${targets[@]}"; do
  log=$build/logs/$target.log
  runs=$(awk '/stat::number_of_executed_units:/ {n = $2} END {print n}' "$log")
  speed=$(awk '/stat::average_exec_per_sec:/ {n = $2} END {print n}' "$log")
  corpus=$(ls "$build/corpus/$target" | wc -l)
  result=ok
  grep -qE '^==[0-9]+==ERROR|invariant failed|deadly signal|runtime error' "$log" && result="FAILED (see $log)"
  printf '%-14s %14s %10s %8s  %s\n' "$target" "${runs:-?}" "${speed:-?}" "$corpus" "$result"
done
exit $status
