#!/usr/bin/env bash
# `orvo install` of 200 catalog resources (one small file each) from a
# stand-in that holds every answer 20 ms, as a distant server would: with
# --jobs 8 (the default), with --jobs 1 (one file after another), and one curl
# process fetching the same 200 URLs one after another over its reused
# connection. Goal: --jobs 8 at most 0.25x --jobs 1 and at most 0.3x curl.
#
#   bench/install/jobs.sh            # uses build/release
#   BUILD=dir RUNS=n INSTALL_FILES=n DELAY_MS=n bench/install/jobs.sh
set -euo pipefail
standin_args="--delay-ms ${DELAY_MS:-20}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Check once that both installs do what is measured, with the same result.
# (The same directory for both, since the output names it.)
for jobs in 8 1; do
  rm -rf "$work/proj"
  "$orvo" install $names --dir "$work/proj" --jobs "$jobs" >"$work/check-$jobs.out"
  installed=$(find "$work/proj/.cursor" -type f | wc -l)
  [ "$installed" -eq "$n" ] || { echo "--jobs $jobs: expected $n files, found $installed" >&2; exit 1; }
  [ "$jobs" = 1 ] || mv "$work/proj" "$work/proj-$jobs"
done
cmp -s "$work/check-8.out" "$work/check-1.out" || { echo "--jobs 8 and --jobs 1 print differently" >&2; exit 1; }
diff -r "$work/proj-8" "$work/proj" >/dev/null || { echo "--jobs 8 and --jobs 1 write differently" >&2; exit 1; }

hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-json "$work/jobs.json" \
  --prepare "rm -rf $work/proj $work/curl" \
  -n "orvo install --jobs 8 ($n names)" "$orvo install $names --dir $work/proj --jobs 8" \
  -n "orvo install --jobs 1 ($n names)" "$orvo install $names --dir $work/proj --jobs 1" \
  -n "curl --compressed ($n URLs, one by one)" \
  "curl -s --compressed --create-dirs --config $work/urls.cfg" >&2

python3 - "$work/jobs.json" "$n" "${DELAY_MS:-20}" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
j8, j1, c = (x["median"] * 1000 for x in r)
print(f"install of {sys.argv[2]} files, {sys.argv[3]} ms per answer: --jobs 8 {j8:.0f} ms, "
      f"--jobs 1 {j1:.0f} ms, curl one by one {c:.0f} ms -> jobs8/jobs1 {j8/j1:.2f} (goal <= 0.25), "
      f"jobs8/curl {j8/c:.2f} (goal <= 0.30)")
PY
