#!/usr/bin/env bash
# Installs the programs that bench_pdf_raster compares itself with: pango-view, cjpeg and
# img2pdf. Neither the tests nor scripts/install-deps.sh need them.
set -euo pipefail
packages=(pango1.0-tools libjpeg-turbo-progs img2pdf)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
