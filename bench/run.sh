#!/usr/bin/env bash
# Runs every benchmark; each prints one line with its figures.
set -euo pipefail
dir=$(dirname "$0")
for b in "$dir"/startup.sh "$dir"/sync.sh "$dir"/*/run.sh; do
  [ -x "$b" ] && "$b"
done
exit 0
