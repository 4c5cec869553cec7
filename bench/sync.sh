#!/usr/bin/env bash
# `orvo catalog sync` of a 100,000-resource catalog from the loopback
# stand-in, against `curl -s URL > file` of the same catalog. The sync also
# validates and rewrites the catalog and writes its index. Goal: at most 2.5x.
set -euo pipefail
source "$(dirname "$0")/common.sh"
n=${SYNC_RESOURCES:-100000}
cat=$(catalog_file "$n")
run_standin --catalog "$cat"
export HOME="$work/home-sync" ORVO_API_BASE="$base"
mkdir -p "$HOME"
# --force: every run fetches the catalog whole (a sync that finds it
# unchanged is measured by bench/network.sh). An older baseline without the
# flag fetches whole anyway.
cmds=("$orvo catalog sync --force")
if [ -n "$baseline" ]; then
  if "$baseline" catalog sync --help | grep -q -- --force; then
    cmds+=("$baseline catalog sync --force")
  else
    cmds+=("$baseline catalog sync")
  fi
fi
hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$work/sync.json" \
  "${cmds[@]}" \
  "curl -s -o $work/curl-catalog.json $base/api/v1/catalog" >/dev/null
report_ratio "$work/sync.json" "catalog sync of $n resources (vs curl)"
# Peak memory of one more sync, and of curl for scale.
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
echo "catalog sync of $n resources: peak memory $(( $(peak $orvo catalog sync --force) / 1024 )) MB" \
  "(curl $(( $(peak curl -s -o "$work/curl-catalog.json" "$base/api/v1/catalog") / 1024 )) MB)"
