#!/usr/bin/env bash
# Offline commands over a large cached catalog, read through the binary index
# beside it, against the floor (shared/bench/floor.cpp: a bare simdjson
# On-Demand walk over the mapped catalog.json that prints the agents).
#   `orvo list --type agent`           goal: at most 0.25x the floor
#   `orvo install NAME --dry-run`      goal: within 2x of `orvo --help`
#   `orvo mcp list`                    goal: within 1.5x of `orvo list --type mcp`
#                                      (both read the "mcps" list only)
#   `orvo tui`, first screen           goal: under 100 ms (bench/tui_first_frame.py)
#   `orvo tui NAME`, first ranking     the whole catalog ranked: its search tables at work
# Peak memory (maximum resident set) of each command is printed as well.
#
#   INDEX_RESOURCES="10000 100000" FLOOR=/path/to/floor bench/catalog_index.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
floor=${FLOOR:-$work/floor}
if [ ! -x "$floor" ]; then
  g++ -O2 -std=c++20 "$root/../shared/bench/floor.cpp" -o "$floor" \
    $(pkg-config --cflags --libs simdjson)
fi
for n in ${INDEX_RESOURCES:-100000}; do
  export HOME="$work/home-index-$n"
  mkdir -p "$HOME/.orvo" "$work/project-$n"
  cp "$(catalog_file "$n")" "$HOME/.orvo/catalog.json"
  rm -f "$HOME/.orvo/catalog.index"
  "$orvo" list --type agent >/dev/null  # the first reader writes the index
  # The baseline keeps its own home: an index of another format would be
  # rewritten by each binary in turn. Every command goes through env, so
  # both pay for it.
  bhome="$HOME-baseline"
  if [ -n "$baseline" ]; then
    mkdir -p "$bhome/.orvo"
    cp "$HOME/.orvo/catalog.json" "$bhome/.orvo/catalog.json"
    rm -f "$bhome/.orvo/catalog.index"
    HOME="$bhome" "$baseline" list --type agent >/dev/null
  fi
  o="env HOME=$HOME $orvo"
  b="env HOME=$bhome $baseline"
  name=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["skills"][-1]["name"])' \
    "$HOME/.orvo/catalog.json")
  cd "$work/project-$n"
  cmds=("$o list --type agent")
  [ -n "$baseline" ] && cmds+=("$b list --type agent")
  hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$work/index-list.json" \
    "${cmds[@]}" "$floor $HOME/.orvo/catalog.json" >/dev/null
  report_ratio "$work/index-list.json" "list --type agent, $n resources (vs floor)"
  cmds=("$o install $name --dry-run")
  [ -n "$baseline" ] && cmds+=("$b install $name --dry-run")
  hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$work/index-install.json" \
    "${cmds[@]}" "$o --help" >/dev/null
  report_ratio "$work/index-install.json" "install --dry-run, $n resources (vs --help)"
  cmds=("$o mcp list")
  [ -n "$baseline" ] && cmds+=("$b mcp list")
  hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$work/index-mcp.json" \
    "${cmds[@]}" "$o list --type mcp" >/dev/null
  report_ratio "$work/index-mcp.json" "mcp list, $n resources (vs list --type mcp)"
  for c in "$o list --type agent" ${baseline:+"$b list --type agent"} \
           "$floor $HOME/.orvo/catalog.json"; do
    kb=$( { /usr/bin/time -f %M $c >/dev/null; } 2>&1 | tail -1)
    echo "peak memory, $n resources: $c: $((kb / 1024)) MB"
  done
  first=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["skills"][0]["name"])' \
    "$HOME/.orvo/catalog.json")
  echo "tui first screen, $n resources: $orvo: $(python3 "$root/bench/tui_first_frame.py" "$orvo" "$first")"
  [ -n "$baseline" ] &&
    echo "tui first screen, $n resources: $baseline: $(HOME="$bhome" python3 "$root/bench/tui_first_frame.py" "$baseline" "$first" 3)"
  # With a query the first screen is a ranking of the whole catalog.
  echo "tui first ranking ('$name'), $n resources: $orvo: $(python3 "$root/bench/tui_first_frame.py" "$orvo" "$name" 10 "$name")"
  [ -n "$baseline" ] &&
    echo "tui first ranking ('$name'), $n resources: $baseline: $(HOME="$bhome" python3 "$root/bench/tui_first_frame.py" "$baseline" "$name" 10 "$name")"
  cd "$root"
done
