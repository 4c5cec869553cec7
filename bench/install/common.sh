# Sourced by the install benchmarks: n generated skills of one small file
# each (with SHA-512 integrity) in the catalog repository's raw tree and the
# cached catalog, a stand-in serving them (started with $standin_args),
# curl's config for the same n URLs ($work/urls.cfg), and the environment
# that points orvo at the stand-in; $names holds the n names. Removed at exit.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD:-$root/build/release}
orvo="$build/orvo"
standin_bin="$build/tools/standin/orvo-standin"
n=${INSTALL_FILES:-200}
for bin in "$orvo" "$standin_bin"; do
  [ -x "$bin" ] || { echo "missing $bin: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-bench-install.XXXXXX")
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Stand-in data: n files in the catalog repository's raw tree; the cached
# catalog lists one skill per file, with its digest.
python3 - "$work" "$n" <<'PY'
import hashlib, json, pathlib, sys
work, n = pathlib.Path(sys.argv[1]), int(sys.argv[2])
repo = work / "data" / "github" / "selvane-platform" / "platform" / "main"
(work / "data" / "platform").mkdir(parents=True)
(work / "data" / "github" / "repos.json").parent.mkdir(parents=True, exist_ok=True)
(work / "data" / "github" / "repos.json").write_text("[]")
skills = []
for i in range(n):
    entry = f".cursor/skills/bench-{i:03d}/SKILL.md"
    body = (f"# bench-{i:03d}\n\n" + "A small generated skill used by the install benchmark.\n" * 16).encode()
    path = repo / entry
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(body)
    skills.append({
        "path": f".cursor/skills/bench-{i:03d}", "name": f"bench-{i:03d}",
        "description": "generated", "version": "1.0.0", "type": "skill", "files": [entry],
        "metadata": {"integrity": {entry: {"sha512": hashlib.sha512(body).hexdigest()}}},
    })
cache = work / "home" / ".orvo" / "catalog.json"
cache.parent.mkdir(parents=True)
cache.write_text(json.dumps({"meta": {"version": "1", "generated": "now"}, "skills": skills}, indent=2))
(work / "names").write_text(" ".join(s["name"] for s in skills))
(work / "entries").write_text("\n".join(s["files"][0] for s in skills) + "\n")
PY

source "$root/scripts/standin.sh"
start_standin "$standin_bin" "$work/standin.out" --data "$work/data" ${standin_args:-}

# The same n URLs for curl: one process, one config file, one URL after another.
while read -r entry; do
  printf 'url = "%s/selvane-platform/platform/main/%s"\noutput = "%s/curl/%s"\n' \
    "$base" "$entry" "$work" "$entry"
done <"$work/entries" >"$work/urls.cfg"

export HOME="$work/home" ORVO_API_BASE="$base" ORVO_GITHUB_API_BASE="$base" ORVO_GITHUB_RAW_BASE="$base"
unset GITHUB_TOKEN
names=$(cat "$work/names")
