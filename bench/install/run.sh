#!/usr/bin/env bash
# `orvo install` of 200 catalog resources (one small file each, with SHA-512
# integrity) from the loopback stand-in, against one curl process fetching
# the same 200 raw URLs over its reused connection. orvo's HTTP client offers
# compressed answers, so curl runs with --compressed: both get the same bytes
# from the server. Plain curl (no compression) is shown for reference.
# Goal: at most 1.5x.
#
#   bench/install/run.sh            # uses build/release
#   BUILD=dir RUNS=n INSTALL_FILES=n bench/install/run.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Check once that the install does what is measured.
"$orvo" install $names --dir "$work/proj" >"$work/check.out"
installed=$(find "$work/proj/.cursor" -type f | wc -l)
[ "$installed" -eq "$n" ] || { echo "expected $n installed files, found $installed" >&2; exit 1; }

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/install.json" \
  --prepare "rm -rf $work/proj $work/curl" \
  -n "orvo install ($n names)" "$orvo install $names --dir $work/proj" \
  -n "curl --compressed ($n URLs)" "curl -s --compressed --create-dirs --config $work/urls.cfg" \
  -n "curl ($n URLs)" "curl -s --create-dirs --config $work/urls.cfg" >&2

python3 - "$work/install.json" "$n" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
o, c, p = (x["median"] * 1000 for x in r)
print(f"install of {sys.argv[2]} files: orvo {o:.1f} ms vs curl --compressed {c:.1f} ms -> "
      f"ratio {o/c:.2f} (plain curl {p:.1f} ms, ratio {o/p:.2f})")
PY
