#!/usr/bin/env bash
# The stale-pointer check that screen-reader-replay.sh preloads into the window:
# it must report a question about a deleted widget and stay quiet about live ones.
#   stale-check-selftest.sh CHECK.so PROBE
set -euo pipefail
check=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work STALE_ACCESSIBLE_REPORT="$work/report" LD_PRELOAD="$check" "$probe"
grep -qx watching "$work/report" || { echo "the check did not start" >&2; exit 1; }
[ "$(grep -c '^stale ' "$work/report")" -eq 1 ] || { cat "$work/report" >&2; echo "expected exactly one stale question" >&2; exit 1; }
grep -q '^stale queryAccessibleInterface ' "$work/report"
echo "stale-check-selftest: the deleted widget was reported, the live one was not"
