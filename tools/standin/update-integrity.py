#!/usr/bin/env python3
"""Recompute the "integrity" metadata of every catalog.json in the stand-in data.

usage: update-integrity.py [--check] [DATA_DIR]

DATA_DIR defaults to examples/standin of this source tree. For every resource,
metadata.integrity is rebuilt from its "files": each entry maps to
{"sha512": "<lower-case hex of the served bytes>"}. Where a catalog's files
live depends on where the catalog is:

  platform/catalog.json                              github/selvane-platform/platform/main/
  platform/repositories/O/R/catalog.json             platform/repositories/O/R/files/
  platform/repositories/O/R/versions/V/catalog.json  platform/repositories/O/R/versions/V/files/
  github/O/R/B/catalog.json                          github/O/R/B/

With --check nothing is written; the exit status is 1 when a catalog is out of date.
"""
import hashlib
import json
import pathlib
import sys

LISTS = ["skills", "commands", "rules", "agents", "sets", "hooks", "mcps", "projects"]


def files_root(data: pathlib.Path, catalog: pathlib.Path) -> pathlib.Path:
    parts = catalog.relative_to(data).parts
    if parts == ("platform", "catalog.json"):
        return data / "github" / "selvane-platform" / "platform" / "main"
    if len(parts) == 5 and parts[:2] == ("platform", "repositories"):
        return catalog.parent / "files"
    if len(parts) == 7 and parts[:2] == ("platform", "repositories") and parts[4] == "versions":
        return catalog.parent / "files"
    if len(parts) == 5 and parts[0] == "github":
        return catalog.parent
    raise SystemExit(f"{catalog}: no rule says where the files of this catalog live")


def sha512_of(root: pathlib.Path, entry: str, catalog: pathlib.Path) -> str:
    path = root / entry.replace("\\", "/")
    if not path.is_file():
        raise SystemExit(f"{catalog}: file listed but missing: {path}")
    return hashlib.sha512(path.read_bytes()).hexdigest()


def update(data: pathlib.Path, catalog: pathlib.Path) -> str:
    doc = json.loads(catalog.read_text(encoding="utf-8"))
    root = files_root(data, catalog)
    for key in LISTS:
        for resource in doc.get(key, []):
            files = [f for f in resource.get("files", []) if f]
            metadata = dict(resource.get("metadata", {}))
            metadata.pop("integrity", None)
            if files:
                metadata["integrity"] = {
                    f: {"sha512": sha512_of(root, f, catalog)} for f in sorted(files)
                }
            if metadata:
                resource["metadata"] = dict(sorted(metadata.items()))
            else:
                resource.pop("metadata", None)
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def main() -> int:
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    default = pathlib.Path(__file__).resolve().parent.parent.parent / "examples" / "standin"
    data = pathlib.Path(args[0]) if args else default
    stale = []
    for catalog in sorted(data.rglob("catalog.json")):
        text = update(data, catalog)
        if catalog.read_text(encoding="utf-8") != text:
            stale.append(catalog)
            if not check:
                catalog.write_text(text, encoding="utf-8")
    for catalog in stale:
        print(f"{'out of date' if check else 'updated'}: {catalog.relative_to(data)}")
    return 1 if check and stale else 0


if __name__ == "__main__":
    sys.exit(main())
