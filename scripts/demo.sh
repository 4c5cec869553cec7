#!/usr/bin/env bash
# The main journey of orvo against the bundled stand-in platform and GitHub,
# in a scratch HOME and project. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/${1:-build/release}"
orvo="$build/orvo"
standin="$build/tools/standin/orvo-standin"

scratch=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The stand-in on a free loopback port.
source "$root/scripts/standin.sh"
start_standin "$standin" "$scratch/standin.out" --data "$root/examples/standin"

export HOME="$scratch/home" ORVO_API_BASE="$base" ORVO_GITHUB_API_BASE="$base" ORVO_GITHUB_RAW_BASE="$base"
mkdir -p "$HOME" "$scratch/project"
cd "$scratch/project"

step() { printf '\n\033[1;36m$ %s\033[0m\n' "$*"; }
run() { step "$*"; "$@"; }

printf 'Stand-in platform and GitHub at %s; HOME=%s\n' "$base" "$HOME"
orvo() { "$orvo" "$@"; }

run orvo catalog sync
run orvo list --type skill --category testing
run orvo list --type rule
run orvo search topic:selvane --limit 2
run orvo search acme/agent-kit --json

run orvo install tdd-workflow cpp-style
run orvo install tdd-workflow cpp-style          # everything is there already: skipped
run orvo install platform:acme/tools             # every resource of a platform repository
run orvo lock update                             # creates orvo.lock
run orvo install release-manager commit-messages # recorded in the existing lockfile
run orvo lock verify
step "cat orvo.lock | head -n 30"
head -n 30 orvo.lock
step "find .cursor -type f | sort"
find .cursor -type f | sort

step "orvo install no-such-skill   # unknown names stop before anything is written"
orvo install no-such-skill 2>&1 | head -n 1 || true
