#!/usr/bin/env bash
# Start-up: `orvo --help` against `curl --version` (a binary of similar size
# and dynamic linking). Goal: median ratio at most 1.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
hyperfine -N --warmup 20 --runs 300 --export-json "$work/startup.json" \
  "$orvo --help" "curl --version" >/dev/null
report_ratio "$work/startup.json" "startup (orvo --help vs curl --version)"
