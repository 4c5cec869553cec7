#!/usr/bin/env bash
# Installs the Debian packages orvo needs to build, test and benchmark.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3
  libcurl4-openssl-dev libssl-dev
  libfmt-dev libsimdjson-dev libre2-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libncurses-dev libbenchmark-dev hyperfine tmux
  clang-16 libclang-rt-16-dev
  # Tests only: validates the SARIF log of `orvo lock check --sarif` against
  # the vendored SARIF 2.1.0 schema (tests/data/sarif-schema-2.1.0.json).
  python3-jsonschema
  # The stand-in platform only: answers the catalog gzip-, deflate-, br- or
  # zstd-compressed, as a compressing front end would (orvo itself decodes
  # through libcurl).
  zlib1g-dev libbrotli-dev libzstd-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "orvo: these Debian packages are missing: ${missing[*]}" >&2
  echo "orvo: run this script as root (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
