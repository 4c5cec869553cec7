# Shared helpers for the benchmark scripts (sourced).
#
# ORVO_BASELINE=/path/to/another/orvo adds that binary to each hyperfine run,
# so a change is measured before and after side by side in one run (the
# machines are too noisy to compare figures taken at different times).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"
orvo="$build/orvo"
baseline="${ORVO_BASELINE:-}"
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

# report_ratio JSON_FILE LABEL: the median of every command but the last
# over the median of the last one (the reference).
report_ratio() {
  python3 - "$1" "$2" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ref = r[-1]
for a in r[:-1]:
    print(f"{sys.argv[2]}: {a['command']}: {a['median']*1000:.1f} ms vs "
          f"{ref['median']*1000:.1f} ms -> ratio {a['median']/ref['median']:.2f}")
PY
}
