#!/usr/bin/env bash
# A short tour of orvo against a scratch HOME.
set -euo pipefail
build=${1:-build/release}
orvo="$PWD/$build/orvo"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }

step orvo
"$orvo"
step orvo completion bash '| head -n 3'
"$orvo" completion bash | head -n 3
step orvo instal
"$orvo" instal || true
