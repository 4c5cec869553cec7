#!/usr/bin/env bash
# Discovery benchmarks over a generated 100,000-resource catalog:
#  (a) per-keystroke latency of the browser's search (p50 / p99),
#  (b) one search, Searcher against the prepared Index,
#  (c) `orvo list --type agent` against a bare simdjson parse of the same file.
# usage: bench/discovery/run.sh [BUILD_DIR] [RESOURCES]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
total=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/home/.orvo"
catalog="$work/home/.orvo/catalog.json"
python3 ../shared/bench/gen_catalog.py "$total" "$catalog" > /dev/null

"$build/bench/discovery/orvo_bench_keystroke" "$catalog"
ORVO_BENCH_CATALOG="$catalog" "$build/bench/discovery/orvo_bench_search" --benchmark_min_time=0.5
hyperfine -N -w 2 -r 10 \
  "env HOME=$work/home $build/orvo list --type agent" \
  "$build/bench/discovery/orvo_bench_bare_parse $catalog"
