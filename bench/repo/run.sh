#!/usr/bin/env bash
# `repo push` of a project with 2,000 resources (1,400 skills in 40
# categories, 300 rules, 200 commands, 100 agents, each directory with a
# second file beside its marker): the scanner's walk against
# `find .claude -name SKILL.md` over the same tree. Goal: ratio at most 2.
# usage: bench/repo/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/project" <<'PY'
import os, sys
root = os.path.join(sys.argv[1], ".claude")
def resource(kind_dir, marker, category, name):
    d = os.path.join(root, kind_dir, *( [category] if category else [] ), name)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, marker), "w").write("---\nname: %s\n---\n" % name)
    open(os.path.join(d, "notes.md"), "w").write("notes\n")
for i in range(1400): resource("skills", "SKILL.md", "cat%02d" % (i % 40), "skill-%04d" % i)
for i in range(300): resource("rules", "RULE.md", "rules%02d" % (i % 10), "rule-%04d" % i)
for i in range(200): resource("commands", "COMMAND.md", "cmds%02d" % (i % 10), "cmd-%04d" % i)
for i in range(100): resource("agents", "AGENT.md", None, "agent-%04d" % i)
PY

found=$("$build/bench/repo/orvo_bench_scan" "$work/project")
[ "$found" = 2000 ] || { echo "scanner found $found resources, expected 2000" >&2; exit 1; }
cd "$work/project"
hyperfine -N -w 5 -r ${RUNS:-100} --export-json "$work/scan.json" \
  "$OLDPWD/$build/bench/repo/orvo_bench_scan $work/project" \
  "find .claude -name SKILL.md" >/dev/null
python3 - "$work/scan.json" <<'PY'
import json, sys
scan, find = json.load(open(sys.argv[1]))["results"]
print(f"repo push scan of 2,000 resources: {scan['median']*1000:.2f} ms vs find "
      f"{find['median']*1000:.2f} ms -> ratio {scan['median']/find['median']:.2f}")
PY
