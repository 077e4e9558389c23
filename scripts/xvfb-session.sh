# Sourced by the scripts that drive a real display: a temporary folder ($work) that
# is removed on exit together with every process listed in $pids, and
#   temp_home NAME            makes $work/NAME the home and configuration folder,
#   start_xvfb WIDTHxHEIGHT   starts Xvfb on a free display and exports DISPLAY.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

temp_home() {
  export HOME="$work/$1" XDG_CONFIG_HOME="$work/$1/.config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
}
