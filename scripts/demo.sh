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

# Permissions: two of the resources ship a manifest that says what they may
# do; the user narrows one of them in a local override file.
run orvo install react-component-review test-triager
step "cat .cursor/manifests/local-overrides.json   # the user's own narrowing"
mkdir -p .cursor/manifests
cat > .cursor/manifests/local-overrides.json <<'JSON'
{
  "skills": {
    "react-react-component-review": {
      "permissions": {"network": {"outbound": ["react.dev"]}}
    }
  }
}
JSON
cat .cursor/manifests/local-overrides.json
run orvo permissions react-component-review
run orvo permissions --all
run orvo permissions test-triager --json

# MCP servers: added to and removed from the editors' configuration files of
# this project, whose Claude settings already hold the user's own choices.
run orvo mcp list
mkdir -p .claude
cat > .claude/settings.json <<'JSON'
{
  "model": "sonnet",
  "permissions": {"allow": ["Bash(make test)"], "deny": ["Read(./.env)"]},
  "env": {"NODE_OPTIONS": "--max-old-space-size=4096"}
}
JSON
step "cat .claude/settings.json   # before"
cat .claude/settings.json
run orvo mcp install issue-tracker --project
step "cat .claude/settings.json   # after: the user's settings are all there"
cat .claude/settings.json
run orvo mcp remove issue-tracker --project
step "cat .claude/settings.json   # the entry is gone, the rest stays"
cat .claude/settings.json
step "echo '{ // a comment' > .cursor/mcp.json; orvo mcp install docs-filesystem --project"
echo '{ // a comment' > .cursor/mcp.json
orvo mcp install docs-filesystem --project 2>&1 | head -n 1 || true
step "cat .cursor/mcp.json   # left as it was"
cat .cursor/mcp.json

# Catalog authoring: a catalog checked, a repository's own generator run,
# its output checked; then the development tools of a tools directory, and
# the analytics placeholders with the local consent state.
run orvo catalog validate "$HOME/.orvo/catalog.json"
run orvo catalog validate "$HOME/.orvo/catalog.json" --json
cp -r "$root/examples/authoring" "$scratch/authoring"
cd "$scratch/authoring"
if command -v node >/dev/null; then
  run orvo catalog generate repo --out catalog.json
  run orvo catalog validate repo/catalog.json
else
  echo "(node is not installed: catalog generate and the Node.js tools are skipped)"
fi
echo '{"meta": {"version": ""}}' > empty-catalog.json
step "orvo catalog validate empty-catalog.json   # both problems, exit status 1"
orvo catalog validate empty-catalog.json 2>&1 | head -n 4 || true
run orvo tools list
run orvo tools run hello "Ada Lovelace" 'Grace "Amazing" Hopper'
if command -v node >/dev/null; then
  run orvo tools run greet Ada
  step "orvo tools run fail-with-3; echo \"exit status \$?\"   # the tool's own status"
  set +e; orvo tools run fail-with-3; echo "exit status $?"; set -e
fi
cd "$scratch/project"
run orvo analytics
run orvo analytics popular --limit 5 --json
step "cat ~/.orvo/analytics-consent.json   # consent stays off; nothing is ever sent without it"
cat "$HOME/.orvo/analytics-consent.json"; echo
