#!/usr/bin/env bash
# Discovery benchmarks over a generated 100,000-resource catalog:
#  (a) per-keystroke latency of the browser's search (p50 / p99),
#  (b) one search, Searcher against the prepared Index,
#  (c) `orvo list --type agent` against a bare simdjson DOM parse of the same
#      file and against the floor (shared/bench/floor.cpp: the file mapped and
#      walked with simdjson On-Demand, the agents printed).
# usage: bench/discovery/run.sh [BUILD_DIR] [RESOURCES]
# ORVO_BASELINE=/path/to/orvo adds a second orvo to (c), for before/after
# figures from one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
total=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/home/.orvo"
catalog="$work/home/.orvo/catalog.json"
python3 ../shared/bench/gen_catalog.py "$total" "$catalog" > /dev/null
g++ -O2 -std=c++20 ../shared/bench/floor.cpp -o "$work/floor" $(pkg-config --cflags --libs simdjson)

"$build/bench/discovery/orvo_bench_keystroke" "$catalog"
ORVO_BENCH_CATALOG="$catalog" "$build/bench/discovery/orvo_bench_search" --benchmark_min_time=0.5
cmds=("env HOME=$work/home $build/orvo list --type agent")
[ -n "${ORVO_BASELINE:-}" ] && cmds+=("env HOME=$work/home $ORVO_BASELINE list --type agent")
hyperfine -N -w 2 -r ${RUNS:-10} --export-json "$work/list.json" \
  "${cmds[@]}" \
  "$build/bench/discovery/orvo_bench_bare_parse $catalog" \
  "$work/floor $catalog"
python3 - "$work/list.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor = r[-1]
for a in r[:-1]:
    print(f"{a['command']}: {a['median']*1000:.1f} ms, ratio to the floor {a['median']/floor['median']:.2f}")
PY
