#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang 16, libFuzzer, ASan, UBSan)
# and runs every target found for FUZZ_SECONDS seconds each (default 60),
# starting from its seeds in fuzz/seeds/<target>/ and, when present, with the
# dictionary fuzz/<target>.dict. A crash stops the run with a failure; the
# input that caused it is kept as build/fuzz/artifacts/<target>-crash-*.
#
#   scripts/fuzz.sh                    # every target
#   FUZZ_SECONDS=600 scripts/fuzz.sh catalog_reader
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets_dir=build/fuzz/fuzz/targets
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for bin in "$targets_dir"/*; do names+=("$(basename "$bin")"); done
fi

for name in "${names[@]}"; do
  bin="$targets_dir/$name"
  [ -x "$bin" ] || { echo "no fuzz target $name in $targets_dir" >&2; exit 1; }
  # New inputs go to a scratch corpus; the seeds in the tree stay as written.
  corpus=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-corpus-$name.XXXXXX")
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$artifacts/$name-")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  echo "== fuzz $name for ${seconds}s"
  status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
    "$bin" "${args[@]}" "$corpus" "fuzz/seeds/$name" || status=$?
  rm -rf "$corpus"
  if [ $status -ne 0 ]; then
    echo "fuzz target $name failed (status $status); see $artifacts/" >&2
    exit $status
  fi
done
echo "fuzz: ${#names[@]} passed, 0 failed"
