#!/usr/bin/env bash
# Runs every benchmark against the release build; each prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in bench/startup.sh bench/sync.sh bench/network.sh bench/audit.sh bench/audit_shared_phrase.sh bench/catalog_index.sh; do
  echo "== ${b%.sh}"
  bash "$b"
done
for suite in bench/*/run.sh; do
  echo "== ${suite%/run.sh}"
  bash "$suite" build/release
done
echo "== bench/install/jobs"
bash bench/install/jobs.sh
