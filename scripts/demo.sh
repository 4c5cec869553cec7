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

# The stand-in on a free loopback port, serving a copy of the bundled data (a
# new release is published into it further down).
source "$root/scripts/standin.sh"
cp -R "$root/examples/standin" "$scratch/data"
# It compresses the catalog with the best coding orvo accepts and says what
# it sent for each catalog request.
start_standin "$standin" "$scratch/standin.out" --data "$scratch/data" --compress auto --log

export HOME="$scratch/home" ORVO_API_BASE="$base" ORVO_GITHUB_API_BASE="$base" ORVO_GITHUB_RAW_BASE="$base"
mkdir -p "$HOME" "$scratch/project"
cd "$scratch/project"

step() { printf '\n\033[1;36m$ %s\033[0m\n' "$*"; }
run() { step "$*"; "$@"; }

printf 'Stand-in platform and GitHub at %s; HOME=%s\n' "$base" "$HOME"
orvo() { "$orvo" "$@"; }

run orvo catalog sync
step "ls -l --time-style=+%T.%N ~/.orvo   # the cache, its index, the platform's validators"
ls -l --time-style=+%T.%N ~/.orvo
run orvo catalog sync   # nothing changed: asked with the validators, answered 304
step "ls -l --time-style=+%T.%N ~/.orvo   # nothing rewritten"
ls -l --time-style=+%T.%N ~/.orvo
step "grep '^catalog:' standin.out   # what the platform sent: zstd, then 304"
grep '^catalog:' "$scratch/standin.out"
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

# The same skill for Claude Code and Codex, in a second project: each file is
# fetched once; Claude Code finds it through .claude/skills/tdd-workflow (a
# link to testing/tdd-workflow), Codex in .agents/skills/tdd-workflow.
mkdir -p "$scratch/second"
run orvo install tdd-workflow --platform claude --platform codex --dir "$scratch/second"
step "ls -l $scratch/second/.claude/skills; find $scratch/second/.agents -type f"
ls -l "$scratch/second/.claude/skills"
find "$scratch/second/.agents" -type f
run orvo doctor --dir "$scratch/second"      # both assistants see the skill

# The lifecycle of what a project pins, in a third project: installed for
# Cursor and Claude Code, checked against orvo.lock, brought up to a new
# release, taken away again, and reproduced on a fresh checkout from the
# lockfile alone.
mkdir -p "$scratch/app" && cd "$scratch/app"
run orvo lock update
run orvo install tdd-workflow review-pr cpp-style --platform cursor --platform claude
step "sed -n '/tdd-workflow/,/\"files\"/p' orvo.lock | head -n 20   # where it went, with digests"
sed -n '/"name": "tdd-workflow"/,/"files"/p' orvo.lock | head -n 20
run orvo lock check
echo "- Also run the linters." >> .claude/skills/testing/tdd-workflow/checklist.md
touch .cursor/skills/testing/tdd-workflow/scratch.md
step "orvo lock check --sarif drift.sarif   # a hand edit and a stray file: exit status 1"
orvo lock check --sarif drift.sarif || true
step "head -n 12 drift.sarif"
head -n 12 drift.sarif
rm .cursor/skills/testing/tdd-workflow/scratch.md
run orvo outdated
# The platform publishes review-pr 1.2.0 with a changed file.
step "(the platform publishes review-pr 1.2.0)"
sed -i 's/"version": "1.1.0"/"version": "1.2.0"/' "$scratch/data/platform/catalog.json"
echo "- Check that the tests cover the change." >> "$scratch/data/github/selvane-platform/platform/main/.cursor/commands/review-pr.md"
python3 "$root/tools/standin/update-integrity.py" "$scratch/data" >/dev/null
run orvo catalog sync
step "orvo outdated --exit-code   # exit status 1: something is outdated"
orvo outdated --exit-code || true
run orvo update --dry-run
step "orvo update   # no terminal here: --yes is required"
orvo update </dev/null 2>&1 >/dev/null | head -n 1 || true
run orvo update --yes
run orvo uninstall tdd-workflow       # the hand-edited checklist is kept
run orvo uninstall cpp-style --platform claude
step "find .cursor .claude | sort"
find .cursor .claude | sort
step "rm -r .claude/skills/testing .claude/skills/tdd-workflow   # the kept edit, dropped by hand"
rm -r .claude/skills/testing .claude/skills/tdd-workflow
# A fresh checkout holds only orvo.lock: orvo ci installs exactly what it pins.
mkdir -p "$scratch/checkout" && cp orvo.lock "$scratch/checkout/" && cd "$scratch/checkout"
run orvo ci
run orvo lock check
files() { find .cursor .claude \( -type f -o -type l \) -exec sha512sum {} + 2>/dev/null | sort; }
step "diff <(cd ../app && files) <(files) && echo 'the same files, byte for byte'"
diff <(cd "$scratch/app" && files) <(files) && echo "the same files, byte for byte"
cd "$scratch/project"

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

# What each assistant will load from the project and the home directory, and
# what keeps it from the rest; doctor only reads.
step "orvo doctor   # exit status 1 when it finds a problem"
orvo doctor || true

# Setup suggestions: orvo asks the user's own LLM tool (here a stand-in
# script from examples/llm, first on PATH) which catalog resources fit the
# project, describing the project and the catalog in one prompt.
cat > package.json <<'JSON'
{
  "name": "shop-api",
  "scripts": {"dev": "node server.js", "test": "jest"},
  "dependencies": {"express": "^4.19.0", "pg": "^8.11.0"},
  "devDependencies": {"jest": "^29.7.0", "typescript": "^5.4.0"}
}
JSON
step "cat package.json"
cat package.json
step "PATH=examples/llm:\$PATH orvo suggest   # a stand-in LLM tool that always answers alike"
PATH="$root/examples/llm:$PATH" orvo suggest
step "PATH=examples/llm:\$PATH orvo suggest --json"
PATH="$root/examples/llm:$PATH" orvo suggest --json
step "PATH=/usr/bin:/bin orvo suggest   # no LLM tool on PATH"
PATH=/usr/bin:/bin orvo suggest 2>&1 || true
# Platform account: log in with an existing token (read from standard input,
# so it shows in no process list), then the version command.
step "echo orvo-standin-token-ada | orvo login --api-url $base --token -"
echo orvo-standin-token-ada | orvo login --api-url "$base" --token -
step "ls -l ~/.orvo/config.json   # readable by you alone"
ls -l "$HOME/.orvo/config.json" | cut -d' ' -f1
export ORVO_API_URL="$base"
run orvo version
run orvo version --list
run orvo version tdd-workflow
run orvo version commit-messages --json
# Audit: an example project whose AI setup has real problems (a duplicate
# name, a rule that never applies, a dependency that is not installed, two
# descriptions that say the same, a hook its own project rule forbids).
# The audit reads files only.
audit_project="$root/examples/audit-project"
run orvo audit "$audit_project"
step "orvo audit $audit_project --json | head -n 20"
orvo audit "$audit_project" --json > "$scratch/audit.json"
head -n 20 "$scratch/audit.json"
run orvo audit "$audit_project" --catalog "$base/catalog.json"   # the cached catalog: what it does not know

# Repositories on the platform, with the login above: a project's resources
# go up as names, kinds, categories and marker paths, never as file contents.
# This project's .claude holds only settings (and push reads .claude when it
# exists), so the .cursor tree installed earlier is pushed from a copy.
run orvo repo create demo-kit --org-id acme --description "Skills of the demo project"
run orvo repo list
mkdir -p "$scratch/kit" && cp -R .cursor "$scratch/kit/" && cd "$scratch/kit"
step "cd ../kit && find .cursor -name SKILL.md -o -name RULE.md -o -name COMMAND.md | sort"
find .cursor -name SKILL.md -o -name RULE.md -o -name COMMAND.md | sort
run orvo repo push demo-kit
run orvo repo pull demo-kit
run orvo repo version tag demo-kit v1.0.0 --message "First cut"
run orvo repo versions demo-kit
run orvo repo member add demo-kit bob@example.com reader
run orvo repo member list demo-kit
run orvo repo key create demo-kit --name ci --permissions read
run orvo repo key list demo-kit --json
step "orvo repo get 'demo-kit/../../auth/me'   # an identifier is one path segment"
orvo repo get 'demo-kit/../../auth/me' 2>&1 | head -n 1 || true
run orvo repo delete demo-kit
cd "$scratch/project"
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
