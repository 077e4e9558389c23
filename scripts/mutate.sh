#!/usr/bin/env bash
# Mutation check of the publishing engine, its text files and the output-file helpers: applies each
# single-line fault below to its source file, one at a time, rebuilds and runs the
# tests of those sources, puts the file back, and prints the faults that no test
# caught. The sources are restored however the script ends.
#
#   scripts/mutate.sh            every fault
#   scripts/mutate.sh 3 7        only faults 3 and 7 (numbered from 1)
#   scripts/mutate.sh --show     the change each fault makes, without building
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
targets=(OutputFilesTests EngineTests EngineFaultTests)

# file, GNU sed script, what the fault does
mutants=(
  app/engine/NativeEngine.cpp '/^void NativeEngine::select/,/^}/s/^    clearQueue();$//'
    'select while writing keeps the video-sync queue'
  app/engine/NativeEngine.cpp '/^void NativeEngine::configure/,/^}/s/^        clearText(true);$/        options = validated; clearText(true);/'
    'configure after an input loss blanks the new paths'
  app/publication/TextFiles.cpp 's/(failures.empty() ? "" : "; ")/(failures.empty() ? "" : ", ")/'
    'blanking failures joined with another separator'
  app/engine/NativeEngine.cpp 's/age < -1.0/age <= -1.0/'
    'a live packet exactly 1.0 s ahead is refused'
  app/engine/OutputOptions.cpp 's/for (const auto& key : poloFields) {/for (const auto\& key : std::set<std::string>(poloFields.begin(), poloFields.end())) {/'
    'text paths checked in name order'
  app/engine/NativeEngine.cpp '/if (!options.textEnabled && !options.jsonEnabled && !textsPublished) return;/{h;d};/throw cts::PoloError("Play or seek/G'
    'the no-output return comes after the selection refusals'
  app/engine/NativeEngine.cpp 's/age > options.staleSeconds/age >= options.staleSeconds/'
    'a live packet exactly staleSeconds old is refused'
  app/engine/NativeEngine.cpp 's/found->second.epochUS >= packet.epochUS) continue;/found->second.epochUS > packet.epochUS) continue;/'
    'a packet with the same capture time replaces the reading'
  app/engine/NativeEngine.cpp 's/return pending.due <= p;/return pending.due < p;/'
    'an output due exactly now waits another tick'
  app/engine/NativeEngine.cpp 's/if (!lastQueuedState || \*lastQueuedState != output.state) {/if (true) {/'
    'an unchanged state is queued on every tick'
  app/engine/NativeEngine.cpp 's/if (inputDisconnected || options.videoSyncDelayMS == 0) {/if (options.videoSyncDelayMS == 0) {/'
    'the input loss is held back by the delay'
  app/engine/NativeEngine.cpp '/^NativeEngine::SelectedOutput NativeEngine::publishSelected/,/^}/s/^            clearText(false);$//'
    'a failed publication leaves the other files showing values'
  app/publication/TextFiles.cpp 's/found != written_.end() \&\& found->second == text) continue;/false) continue;/'
    'every file is rewritten on every publication'
  app/engine/NativeEngine.cpp 's/^    clearQueue(); \/\/ held-back outputs are dropped, not published$//'
    'stopWriting keeps the held-back outputs'
  app/engine/NativeEngine.cpp 's/(minus \&\& n != 0)/(minus)/'
    'the period -0 is not an ordinal'
  app/engine/NativeEngine.cpp 's/if (recording \&\& !finishRecording()) throw cts::PoloError(error);//'
    'a recording left open is replaced without its end event'
  app/engine/NativeEngine.cpp 's/(!selected || !candidates.contains(\*selected))/!selected/'
    'a selection of a source not on the air needs no choice'
  app/engine/NativeCandidate.cpp 's/now - reading.updated >= options.staleSeconds/now - reading.updated > options.staleSeconds/'
    'a reading exactly staleSeconds old is still live'
  app/engine/NativeCandidate.cpp 's/text = text.empty() ? "\[STALE\]" : text + " \[STALE\]";/text = text + " [STALE]";/'
    'an empty stale clock shows " [STALE]"'
  app/engine/OutputOptions.cpp 's/if (path == jsonPath) throw/if (path == jsonPath \&\& false) throw/'
    'the recording may share a text file'
  app/files/OutputFiles.cpp 's/return static_cast<char>(std::tolower(c));/return static_cast<char>(c);/'
    'the extension check is case-sensitive'
  app/files/OutputFiles.cpp 's/} else if (::link(temporary.name.c_str(), path.c_str()) != 0) {/} else if (::rename(temporary.name.c_str(), path.c_str()) != 0) {/'
    'create-only replaces an existing file'
  app/files/OutputFiles.cpp 's/if (name.size() != prefix.size() + 6 || /if (name.size() < prefix.size() + 6 || /'
    'longer names are taken for leftover temporaries'
  app/files/OutputFiles.cpp 's/if (home \&\& home\[0\] == '"'"'\/'"'"') return home;/if (home \&\& *home) return home;/'
    'a relative HOME is taken as it is'
)

count=$((${#mutants[@]} / 3))
if [ "${1:-}" = --show ]; then
  for ((i = 0; i < ${#mutants[@]}; i += 3)); do
    echo "$((i / 3 + 1)). ${mutants[$((i + 2))]}"
    sed -e "${mutants[$((i + 1))]}" "${mutants[$i]}" | diff "${mutants[$i]}" - | sed 's/^/   /' || true
  done
  exit 0
fi
selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=($(seq 1 "$count"))

log=$(mktemp -d)
original="$log/original"
current=""
restore() {
  if [ -n "$current" ]; then
    # A fresh modification time, so the build takes the restored file again.
    cp "$original" "$current"
    current=""
  fi
}
trap 'restore; rm -rf "$log"' EXIT
trap 'exit 130' INT TERM HUP

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Builds the test binaries and runs them; fails when a test fails.
run_tests() {
  cmake --build "$build" --target "${targets[@]}" >"$log/build.txt" 2>&1 || return 2
  local target binary
  for target in "${targets[@]}"; do
    binary=$(find "$build/tests" -type f -name "$target" -perm -u+x | head -1)
    [ -n "$binary" ] || { echo "no binary for $target" >&2; return 2; }
    timeout 600 "$binary" --gtest_brief=1 >"$log/test.txt" 2>&1 || return 1
  done
}

if ! run_tests; then
  echo "The tests fail (or do not build) without any fault; see the build and test output." >&2
  exit 1
fi

killed=0
survived=()
broken=()
for n in "${selected[@]}"; do
  i=$(((n - 1) * 3))
  file=${mutants[$i]} script=${mutants[$((i + 1))]} what=${mutants[$((i + 2))]}
  cp "$file" "$original"
  current=$file
  sed -i -e "$script" "$file"
  if cmp -s "$file" "$original"; then
    restore
    broken+=("$n. $what (the substitution no longer matches $file)")
    printf '%2d  NOT APPLIED  %s\n' "$n" "$what"
    continue
  fi
  status=0
  run_tests || status=$?
  restore
  case $status in
    0) survived+=("$n. $what"); printf '%2d  SURVIVED     %s\n' "$n" "$what" ;;
    1) killed=$((killed + 1)); printf '%2d  killed       %s\n' "$n" "$what" ;;
    *) broken+=("$n. $what (does not build)"); printf '%2d  NO BUILD     %s\n' "$n" "$what" ;;
  esac
done

# Leave the build matching the restored sources.
cmake --build "$build" --target "${targets[@]}" >/dev/null

tried=$((killed + ${#survived[@]}))
echo
echo "Mutation score: $killed of $tried faults caught"
if [ ${#survived[@]} -gt 0 ]; then
  echo "Survivors:"
  printf '  %s\n' "${survived[@]}"
fi
if [ ${#broken[@]} -gt 0 ]; then
  echo "Not tried:"
  printf '  %s\n' "${broken[@]}"
  exit 1
fi
[ ${#survived[@]} -eq 0 ]
