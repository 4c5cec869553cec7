#!/usr/bin/env bash
# What the network costs a sync, from the loopback stand-in:
#  - a sync that brings nothing new (the platform answers 304) against
#    `orvo --help`, at each size of NETWORK_RESOURCES (default 100,000 and
#    1,000,000): goal at most 2x;
#  - the bytes on the wire of a whole sync when the platform offers zstd at
#    level 19, against the plain size: goal at most 30%;
#  - a whole sync (--force) against curl fetching the same body plus writing
#    the bytes the cache and its index hold: goal at most 1.5x;
#  - the peak memory of a whole sync at each size: goal at most 400 MB at
#    1,000,000.
set -euo pipefail
source "$(dirname "$0")/common.sh"
sizes=${NETWORK_RESOURCES:-"100000 1000000"}
peak() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }

for n in $sizes; do
  cat=$(catalog_file "$n")
  run_standin --catalog "$cat"
  export HOME="$work/home-network-$n" ORVO_API_BASE="$base"
  rm -rf "$HOME" && mkdir -p "$HOME"
  "$orvo" catalog sync >/dev/null
  cmds=("$orvo catalog sync")
  [ -n "$baseline" ] && cmds+=("$baseline catalog sync")
  hyperfine -N --warmup 2 --runs ${RUNS:-10} --export-json "$work/notmodified-$n.json" \
    "${cmds[@]}" "$orvo --help" >/dev/null
  report_ratio "$work/notmodified-$n.json" "sync answered 304, $n resources (vs --help)"

  if [ "$n" -le 100000 ]; then
    # The floor of a whole sync: the body fetched, then as many bytes written
    # as the cache and its index hold.
    cache_bytes=$(stat -c %s "$HOME/.orvo/catalog.json")
    index_bytes=$(stat -c %s "$HOME/.orvo/catalog.index")
    floor="curl -s -o $work/floor-body.json $base/api/v1/catalog"
    floor+=" && head -c $cache_bytes $work/floor-body.json > $work/floor-cache"
    floor+=" && head -c $index_bytes /dev/zero > $work/floor-index"
    cmds=("$orvo catalog sync --force")
    [ -n "$baseline" ] && cmds+=("$baseline catalog sync --force")
    hyperfine --warmup 1 --runs ${RUNS:-10} --export-json "$work/whole-$n.json" \
      "${cmds[@]}" "$floor" >/dev/null
    report_ratio "$work/whole-$n.json" "whole sync, $n resources (vs curl + writing)"
  fi
  echo "whole sync of $n resources: peak memory $(( $(peak "$orvo" catalog sync --force) / 1024 )) MB"
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
done

# Bytes on the wire with zstd at level 19 (compressed once by the stand-in,
# before the measured sync).
n=${WIRE_RESOURCES:-100000}
cat=$(catalog_file "$n")
run_standin --catalog "$cat" --compress auto --compress-level 19 --log
export HOME="$work/home-wire" ORVO_API_BASE="$base"
rm -rf "$HOME" && mkdir -p "$HOME"
curl -s -o /dev/null -H 'Accept-Encoding: zstd' "$base/api/v1/catalog"
"$orvo" catalog sync >/dev/null
grep '^catalog: 200' "$work/standin.out" | tail -1 | python3 -c '
import re, sys
line = sys.stdin.read()
m = re.search(r"200, (\d+) bytes (\w+) \((\d+) plain\)", line)
if not m:
    sys.exit("the sync was not compressed: " + line)
wire, coding, plain = int(m[1]), m[2], int(m[3])
print(f"whole sync of '"$n"' resources on the wire: {wire} bytes {coding} of {plain} plain "
      f"-> {100 * wire / plain:.1f}%")'
