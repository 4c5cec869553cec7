#!/usr/bin/env bash
# Start-up: `orvo --help` and `orvo version` against `curl --version` (a
# binary of similar size and dynamic linking). Goal: median ratio at most 1.5
# for each.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cmds=("$orvo --help" "$orvo version")
[ -n "$baseline" ] && cmds+=("$baseline --help" "$baseline version")
hyperfine -N --warmup 20 --runs ${RUNS:-300} --export-json "$work/startup.json" \
  "${cmds[@]}" "curl --version" >/dev/null
report_ratio "$work/startup.json" "startup (vs curl --version)"
