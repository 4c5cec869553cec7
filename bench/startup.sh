#!/usr/bin/env bash
# Start-up: `orvo --help` against `curl --version` (a binary of similar size
# and dynamic linking). Goal: median ratio at most 1.5.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cmds=("$orvo --help")
[ -n "$baseline" ] && cmds+=("$baseline --help")
hyperfine -N --warmup 20 --runs ${RUNS:-300} --export-json "$work/startup.json" \
  "${cmds[@]}" "curl --version" >/dev/null
report_ratio "$work/startup.json" "startup (vs curl --version)"
