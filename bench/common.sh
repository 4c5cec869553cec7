# Shared helpers for the benchmark scripts (sourced).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"
orvo="$build/orvo"
standin_bin="$build/tools/standin/orvo-standin"
gen_catalog="$root/../shared/bench/gen_catalog.py"
work="${BENCH_WORK:-/tmp/orvo-bench}"
mkdir -p "$work"

# catalog_file N: a generated catalog of N resources, made once and kept.
catalog_file() {
  local n=$1 f="$work/catalog-$1.json"
  [ -s "$f" ] || python3 "$gen_catalog" "$n" "$f" >/dev/null
  echo "$f"
}

source "$root/scripts/standin.sh"

# run_standin ARGS...: the stand-in on the example data, stopped at exit.
run_standin() {
  start_standin "$standin_bin" "$work/standin.out" --data "$root/examples/standin" "$@"
  trap 'kill $standin_pid 2>/dev/null || true' EXIT
}

# ratio JSON_FILE: median of command 0 over median of command 1.
report_ratio() {
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = r[0]["median"], r[1]["median"]
print(f"{sys.argv[2]}: {a*1000:.1f} ms vs {b*1000:.1f} ms -> ratio {a/b:.2f}")
PY
}
