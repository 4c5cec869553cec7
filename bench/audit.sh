#!/usr/bin/env bash
# `orvo audit` of a generated project of 1,000 and 5,000 installed items
# (skills, rules and agents, a third each), against reading the same files
# (`find ... -exec cat {} +`). Goal: at most 3x, and a cost that grows
# linearly with the number of items.
#
# The items are made at run time from the real-world files in
# ../shared/fixtures: each takes the body of one fixture file and a
# description cut from the words of all of them, so that texts are realistic
# and only some descriptions come near each other.
set -euo pipefail
source "$(dirname "$0")/common.sh"
fixtures="${FIXTURES:-$root/../shared/fixtures}"

# make_project N DIR: the generated project, made once and kept.
make_project() {
  local n=$1 dir=$2
  [ -d "$dir/.cursor" ] && return
  python3 - "$fixtures" "$n" "$dir" <<'PY'
import os, re, sys, pathlib
fixtures, n, out = pathlib.Path(sys.argv[1]), int(sys.argv[2]), pathlib.Path(sys.argv[3])
sources = {
    "skills": sorted(fixtures.glob("skills/*/SKILL.md")) + sorted(fixtures.glob("plugins/*/skills/*/SKILL.md")),
    "rules": sorted(fixtures.glob("rules/*.mdc")),
    "agents": sorted(fixtures.glob("plugins/*/agents/*.md")),
}
fm = re.compile(r"^---\r?\n([\s\S]*?)\r?\n---\r?\n?")
def split(text):
    m = fm.match(text)
    return (m.group(1), text[m.end():]) if m else ("", text)
# The words of every fixture, for descriptions.
words = []
for files in sources.values():
    for f in files:
        words += re.findall(r"[A-Za-z][A-Za-z0-9-]+", f.read_text(errors="replace"))
kinds = ["skills", "rules", "agents"]
for i in range(n):
    kind = kinds[i % 3]
    src = sources[kind][(i // 3) % len(sources[kind])]
    head, body = split(src.read_text(errors="replace"))
    keep = [l for l in head.splitlines() if not re.match(r"\s*(name|description)\s*:", l)]
    start = (i * 7919) % (len(words) - 12)
    desc = " ".join(words[start:start + 12])
    stem = src.parent.name if src.name == "SKILL.md" else src.stem
    name = f"{stem}-{i}"
    meta = [f"name: {name}", f"description: {desc}"] + keep
    text = "---\n" + "\n".join(meta) + "\n---\n" + body
    if kind == "skills":
        path = out / ".cursor/skills" / name / "SKILL.md"
    elif kind == "rules":
        path = out / ".cursor/rules" / f"{name}.mdc"
    else:
        path = out / ".cursor/agents" / f"{name}.md"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
PY
}

for n in ${AUDIT_ITEMS:-1000 5000}; do
  proj="$work/audit-$n"
  make_project "$n" "$proj"
  cmds=("$orvo audit $proj")
  [ -n "$baseline" ] && cmds+=("$baseline audit $proj")
  hyperfine -N --warmup 3 --runs ${RUNS:-20} --export-json "$work/audit-$n.json" \
    "${cmds[@]}" "find $proj -type f -exec cat {} +" >/dev/null
  report_ratio "$work/audit-$n.json" "audit of $n items (vs find -exec cat)"
done
