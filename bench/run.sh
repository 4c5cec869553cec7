#!/usr/bin/env bash
# Runs every benchmark suite (bench/*/run.sh) against the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
for suite in bench/*/run.sh; do
  echo "== ${suite%/run.sh}"
  bash "$suite" build/release
done
