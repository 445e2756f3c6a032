#!/usr/bin/env bash
# Installs the peers that the benchmarks compare against, when they are missing: the curl command
# line and minisign (bench/updater_bench). The tests never need them.
set -euo pipefail

missing=()
for p in curl minisign; do
  if ! command -v "$p" >/dev/null 2>&1; then missing+=("$p"); fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-bench-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
