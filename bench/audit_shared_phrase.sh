#!/usr/bin/env bash
# `orvo audit` of a project whose rules all share one long phrase in their
# descriptions (a house style repeated in every rule), against reading the
# same files (`find ... -exec cat {} +`), side by side in one hyperfine run.
# Goal: at 100,000 rules, at most 3x.
#
# Each description is the shared phrase (17 word pairs) after 16 to 24 words
# of its own, so no two rules come near the overlap threshold through the
# phrase alone; every 500th rule repeats the words of the one before with a
# word changed, so the report has some real findings. The project is made in
# a temporary directory and removed at the end.
#
#   PHRASE_RULES="30000 100000" RUNS=5 ORVO_BASELINE=/path/to/old/orvo bench/audit_shared_phrase.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvo-phrase.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# make_project N DIR
make_project() {
  python3 - "$1" "$2" <<'PY'
import pathlib, random, sys
n, out = int(sys.argv[1]), pathlib.Path(sys.argv[2])
rng = random.Random(7)
syllables = ["ka", "lo", "mi", "ren", "to", "sa", "vel", "dor", "qui", "ban", "es", "fu"]
vocabulary = sorted({"".join(rng.choice(syllables) for _ in range(rng.randint(2, 4)))
                     for _ in range(20000)})
phrase = ("follow the shared engineering guidelines of the platform team when you write "
          "or review code in this repository").split()
rules = out / ".cursor" / "rules"
rules.mkdir(parents=True)
previous = []
for i in range(n):
    if i % 500 == 499:
        own = list(previous)
        own[rng.randrange(len(own))] = rng.choice(vocabulary)
    else:
        own = [rng.choice(vocabulary) for _ in range(rng.randint(16, 24))]
    previous = own
    description = " ".join(own + phrase)
    text = (f"---\ndescription: {description}\nglobs: src/**/*.ts\nalwaysApply: false\n---\n"
            f"# Rule {i}\n\nKeep {own[0]} and {own[1]} apart from {own[2]}.\n")
    (rules / f"rule-{i}.mdc").write_text(text)
PY
}

for n in ${PHRASE_RULES:-100000}; do
  proj="$tmp/phrase-$n"
  make_project "$n" "$proj"
  cmds=("$orvo audit $proj")
  [ -n "$baseline" ] && cmds+=("$baseline audit $proj")
  hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$work/audit-phrase-$n.json" \
    "${cmds[@]}" "find $proj -type f -exec cat {} +" >/dev/null
  report_ratio "$work/audit-phrase-$n.json" "audit of $n rules sharing a phrase (vs find -exec cat)"
  rm -rf "$proj"
done
