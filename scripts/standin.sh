# Sourced by the demo and the benchmarks: runs orvo-standin in the background.
#
#   start_standin BINARY OUT_FILE ARGS...
#
# starts BINARY with ARGS and --port 0, waits until it prints its address to
# OUT_FILE, and sets $standin_pid and $base ("http://127.0.0.1:PORT"). The
# caller stops it (kill "$standin_pid").
start_standin() {
  local bin=$1 out=$2
  shift 2
  "$bin" --port 0 "$@" >"$out" &
  standin_pid=$!
  for _ in $(seq 200); do
    grep -q '^listening on ' "$out" 2>/dev/null && break
    sleep 0.05
  done
  base=$(sed -n 's/^listening on //p' "$out")
  if [ -z "$base" ]; then
    echo "the stand-in did not start" >&2
    return 1
  fi
}
