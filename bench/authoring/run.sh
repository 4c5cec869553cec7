#!/usr/bin/env bash
# `orvo catalog validate` over a generated 100,000-resource catalog against
# the floor for reading it (shared/bench/floor.cpp: the file mapped and walked
# with simdjson On-Demand). Goal: within 2x of the floor.
# usage: bench/authoring/run.sh [BUILD_DIR] [RESOURCES]
# ORVO_BASELINE=/path/to/orvo adds a second orvo, for before/after figures
# from one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
total=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/home"
catalog="$work/catalog.json"
python3 ../shared/bench/gen_catalog.py "$total" "$catalog" > /dev/null
g++ -O2 -std=c++20 ../shared/bench/floor.cpp -o "$work/floor" $(pkg-config --cflags --libs simdjson)

"$build/orvo" catalog validate "$catalog"
cmds=("env HOME=$work/home $build/orvo catalog validate $catalog")
[ -n "${ORVO_BASELINE:-}" ] && cmds+=("env HOME=$work/home $ORVO_BASELINE catalog validate $catalog")
hyperfine -N -w 2 -r ${RUNS:-10} --export-json "$work/validate.json" \
  "${cmds[@]}" \
  "$work/floor $catalog"
python3 - "$work/validate.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
floor = r[-1]
for a in r[:-1]:
    print(f"{a['command']}: {a['median']*1000:.1f} ms, ratio to the floor {a['median']/floor['median']:.2f}")
PY
